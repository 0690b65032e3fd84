"""The lab's topology, tools/lab-topology.json, for tools/lab and the Python helpers.

load() gives the Topology, checked for consistency; inside_lab() tells whether this process
is on a machine of a lab; shell() writes it as assignments for bash, identity() a device's
identity accessors under the C++ reader's names.

Devices are on the computer's subnet (local_devices) or on a subnet of their own
on the same switch (foreign_devices). devices are those an ARP sweep can find;
all_devices adds those that only a discovery run finds (swept false: no IPv4
address, no ARP answer, or a /16), which tools/lab builds all the same. Devices that share an address form one
address group: a sweep through the computer's neighbour table sees one of them.
What a device says about itself: web_title, web_server, web_http, web_https,
web_redirect, onvif_name, onvif_hardware, onvif_location, onvif_endpoint and
misbehaves, each taking the device; onvif_devices() and web_device().
The camera VLAN (vlan, a Vlan) is a /16 of many devices built only when asked:
its devices are generated from a seed (Vlan.devices).
"""

import ipaddress
import json
import os
import random
import re
import shlex

TOOLS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PATH = os.path.join(TOOLS, "lab-topology.json")
# The program's one table of what a device can tell (kDeviceFields).
FIELD_TABLE = os.path.join(os.path.dirname(TOOLS), "src", "discovery", "DeviceField.h")
NAME = re.compile(r"[a-z][a-z0-9]{0,11}")
LAB_NAMESPACE = re.compile(r"[a-z][a-z0-9]{0,15}-[a-z0-9]+")
MAC = re.compile(r"[0-9A-F]{2}(:[0-9A-F]{2}){5}")
ENDPOINT = re.compile(r"urn:uuid:[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")
PAGE_PATH = re.compile(r"/[A-Za-z0-9._/-]+")
SERVER_KINDS = ("web", "wsd", "arp", "ssdp", "mdns", "garp", "dhcp", "lldp")
HOSTILE_SSDP_PORT = 49152


class TopologyError(Exception):
    pass


def saved_fields(path=FIELD_TABLE):
    """The keys of the fields a device tells that the list files and vantrel-scan write, in their
    order, as the program's own table has them: the lab checks what the program writes."""
    with open(path, encoding="utf-8") as f:
        entries = re.findall(r'\{DeviceField::\w+, "(\w+)", "[^"]*", (true|false)\}', f.read())
    if not entries:
        raise TopologyError("%s: no kDeviceFields entry found" % path)
    return tuple(key for key, saved in entries if saved == "true")


# What vantrel-scan lists of a device about itself, beside its address and MAC.
IDENTITY_FIELDS = saved_fields()


class Vlan:
    """The camera VLAN: a /16 on the computer's switch whose devices one responder in one namespace
    answers for (vlan.py).
    devices: [{name, ip, mac, maker, expect}] in address order, the same on every run."""

    def __init__(self, data):
        self.data = data
        self.namespace = data["namespace"]
        self.network = ipaddress.ip_network(data["network"])
        self.mac = data["mac"]
        self.computer_address = data["computer_address"]
        self.vendors = data["vendors"]
        self.devices = self._generate()

    def _generate(self):
        d = self.data
        rng = random.Random(d["seed"])
        net = self.network
        ends = {net.network_address, net.broadcast_address}
        taken = {ipaddress.ip_address(self.computer_address)} | ends
        chosen = [ipaddress.ip_address(a) for a in d["edges"]]
        taken |= set(chosen)
        dense = [ipaddress.ip_network(b["block"]) for b in d["dense"]]
        for block, wanted in zip(dense, (b["count"] for b in d["dense"])):
            free = [a for a in block if a not in taken]
            picked = rng.sample(free, wanted)
            chosen += picked
            taken |= set(picked)
        used_blocks = set(dense) | {ipaddress.ip_network("%s/24" % a, strict=False) for a in chosen}
        others = [b for b in net.subnets(new_prefix=24) if b not in used_blocks]
        for block in rng.sample(others, d["devices"] - len(chosen)):
            free = [a for a in block if a not in taken]
            address = free[rng.randrange(len(free))]
            chosen.append(address)
            taken.add(address)
        devices = []
        for i, address in enumerate(sorted(chosen)):
            vendor = self.vendors[i % len(self.vendors)]
            number = 0x9400 + i
            middle = ":94" if len(vendor["prefix"].split(":")) == 3 else ""
            devices.append({"name": "v%d" % i, "ip": str(address),
                            "mac": "%s%s:%02X:%02X" % (vendor["prefix"], middle, number >> 8, number & 0xFF),
                            "maker": vendor["maker"], "expect": vendor["expect"]})
        return devices

    def check(self, fail, lab):
        d = self.data
        if not NAME.fullmatch(self.namespace) or self.network.prefixlen != 16:
            fail("the VLAN needs a namespace name and a /16")
        if any(self.network.overlaps(n) for n in [lab.subnet, lab.far_subnet]
               + [lab.network(x) for x in lab.all_devices if x["ip"] and x.get("prefix")]):
            fail("the VLAN's network overlaps another subnet of the lab")
        inside = [ipaddress.ip_address(a) for a in [self.computer_address, *d["edges"]]] + \
            [ipaddress.ip_address(b["block"].split("/")[0]) for b in d["dense"]]
        if any(a not in self.network for a in inside):
            fail("the VLAN's computer address, edges and dense blocks lie in its network")
        if not 1 <= d["devices"] <= 1000 or sum(b["count"] for b in d["dense"]) + len(d["edges"]) > d["devices"]:
            fail("the VLAN holds 1 to 1000 devices, at least its edges and dense counts")
        if any(not MAC.fullmatch(v["prefix"] + ":00" * (6 - len(v["prefix"].split(":")))) for v in self.vendors) \
                or any(len(v["prefix"].split(":")) not in (3, 4) for v in self.vendors):
            fail("a VLAN vendor prefix is three or four upper-case bytes")
        return [self.mac] + [x["mac"] for x in self.devices]


class Topology:
    def __init__(self, data):
        self.data = data
        self.computer = data["computer"]
        self.switch = data["switch"]
        self.router = data["router"]
        self.far = data["far"]
        self.dns = data["dns"]
        self.all_devices = data["devices"]
        self.devices = [d for d in self.all_devices if d.get("swept", True)]
        self.unswept_devices = [d for d in self.all_devices if not d.get("swept", True)]
        self.unreachable_address = data["unreachable_address"]
        self.silent_address = data["silent_address"]
        self.web_server_header = data["web_server"]
        eth0 = self.computer["eth0"]
        self.subnet = ipaddress.ip_network("%s/%d" % (eth0["address"], eth0["prefix"]), strict=False)
        wan = self.router["wan"]
        self.far_subnet = ipaddress.ip_network("%s/%d" % (wan["address"], wan["prefix"]), strict=False)
        self.first_address = str(next(self.subnet.hosts()))
        self.infrastructure = [self.switch, self.computer, self.router, self.far]
        self.local_devices = [d for d in self.devices if self.network(d) == self.subnet]
        self.foreign_devices = [d for d in self.devices if self.network(d) != self.subnet]
        self.vlan = Vlan(data["vlan"])
        self._check()

    def prefix(self, device):
        return device.get("prefix", self.computer["eth0"]["prefix"])

    def network(self, device):
        """The subnet a device's address and prefix put it on (None: it has no IPv4 address)."""
        if device["ip"] is None:
            return None
        return ipaddress.ip_network("%s/%d" % (device["ip"], self.prefix(device)), strict=False)

    def address_groups(self):
        """{address: [devices]} of the computer's subnet, in the topology's order; a group has
        more than one device only where devices share an address."""
        groups = {}
        for d in self.local_devices:
            groups.setdefault(d["ip"], []).append(d)
        return groups

    def expected_rows(self, row, keep=lambda d: True):
        """{address: set of rows} a sweep of the computer's subnet may list for the devices kept:
        row(device) for each device at the address, any one of them where they share it."""
        rows = {}
        for address, group in self.address_groups().items():
            alternatives = {row(d) for d in group if keep(d)}
            if alternatives:
                rows[address] = alternatives
        return rows

    def free_address(self, start=1):
        """The first address of the computer's subnet from network + start on that no machine of
        the topology has (nor the silent address): where a test may add a device of its own."""
        taken = {self.computer["eth0"]["address"], self.router["lan"]["address"], self.silent_address}
        taken |= {d["ip"] for d in self.devices}
        first = self.subnet.network_address + start
        return next(str(a) for a in self.subnet.hosts() if a >= first and str(a) not in taken)

    def host_records(self, devices=None):
        """(name, address) of every machine with a hostname, which gets an A and a PTR record."""
        records = [(self.computer["hostname"], self.computer["eth0"]["address"]),
                   (self.router["hostname"], self.router["lan"]["address"]),
                   (self.far["hostname"], self.far["eth0"]["address"])]
        return records + [(d["hostname"], d["ip"]) for d in (devices or self.devices) if d.get("hostname")]

    def resolve(self, name):
        """(canonical name, address) the lab's DNS gives for name, or None."""
        cnames = {c["name"]: c["target"] for c in self.dns["cnames"]}
        for _ in range(len(cnames) + 1):
            if name not in cnames:
                break
            name = cnames[name]
        records = dict(self.host_records())
        records.update((a["name"], a["address"]) for a in self.dns["a_only"])
        return (name, records[name]) if name in records else None

    # --- what a device says about itself ---------------------------------------------------------
    @staticmethod
    def web_title(device):
        """The <title> of its page ("" for none, or no web server)."""
        return (device.get("web") or {}).get("title") or ""

    def web_server(self, device):
        """The Server header its web server sends; "" when it has none."""
        return self.web_server_header if device.get("web") else ""

    @staticmethod
    def web_http(device):
        """Something answers HTTP on its port 80."""
        return bool(device.get("web")) and device["web"].get("http", True) is not False

    @staticmethod
    def web_https(device):
        """Its page is on port 443 too, with a self-signed certificate."""
        return bool(device.get("web")) and device["web"].get("https", False) is True

    @staticmethod
    def web_redirect(device):
        """The path "/" answers 302 Found to, on the same device; "" when "/" is the page."""
        return (device.get("web") or {}).get("redirect") or ""

    @staticmethod
    def _onvif(device, key):
        return (device.get("onvif") or {}).get(key) or ""

    @classmethod
    def onvif_name(cls, device):
        return cls._onvif(device, "name")

    @classmethod
    def onvif_hardware(cls, device):
        return cls._onvif(device, "hardware")

    @classmethod
    def onvif_location(cls, device):
        return cls._onvif(device, "location")

    @classmethod
    def onvif_endpoint(cls, device):
        """Its WS-Discovery endpoint address, urn:uuid:..., the same on every run."""
        return cls._onvif(device, "endpoint")

    @staticmethod
    def said_over(device, way):
        """What device tells over way ("ssdp" or "mdns") under the list files' keys: {} when it
        does not answer. SSDP's model is modelName, with modelNumber when it adds something."""
        if way == "ssdp" and device.get("ssdp"):
            s = device["ssdp"]
            model = s["model_name"]
            if s["model_number"] not in model:
                model += " " + s["model_number"]
            return {"name": s["friendly_name"], "manufacturer": s["manufacturer"], "model": model,
                    "serial": s["serial"], "details": s["description"]}
        if way == "mdns" and device.get("mdns"):
            m = device["mdns"]
            return {"name": m["instance"], "model": m["model"], "serial": m["serial"]}
        return {}

    def expected_identity(self, method, ways=()):
        """(ip, mac) -> what a sweep by method ("arp" or "ping") lists of each machine of the
        computer's subnet about itself, one value per IDENTITY_FIELDS; ways: what the sweep also
        asks ("ssdp", "mdns"), beside WS-Discovery, the web pages and the DNS."""
        said = {}
        for d in self.local_devices:
            if method == "ping" and d["ignores_ping"]:
                continue
            told = {}
            for way in ways:
                told.update(self.said_over(d, way))
            said[(d["ip"], d["mac"])] = self._fields(**(told | {k: v for k, v in dict(
                name=self.onvif_name(d), model=self.onvif_hardware(d), title=self.web_title(d),
                server=self.web_server(d), dns=d["hostname"] or "", onvif=self.onvif_endpoint(d)).items() if v}))
        # The router and the computer itself have DNS names and nothing else to tell.
        for machine, leg in ((self.router, "lan"), (self.computer, "eth0")):
            said[(machine[leg]["address"], machine[leg]["mac"])] = self._fields(dns=machine["hostname"])
        return said

    @staticmethod
    def _fields(**told):
        """One value per IDENTITY_FIELDS: what the lab's devices are made to tell, "" for the rest.
        A field the lab tells but the program's table lacks is a fault of the lab."""
        unknown = set(told) - set(IDENTITY_FIELDS)
        if unknown:
            raise TopologyError("the program's table of fields has no %s" % ", ".join(sorted(unknown)))
        return dict.fromkeys(IDENTITY_FIELDS, "") | told

    @staticmethod
    def misbehaves(device):
        return device.get("misbehaves") is True

    def onvif_devices(self):
        """The devices whose well-formed ProbeMatches reach the computer over IPv4: those on its
        subnet (one on a foreign subnet answers, but only its IPv6 answer arrives)."""
        return [d for d in self.local_devices if d.get("onvif")]

    def wsd_ipv6_devices(self):
        """The devices that answer a WS-Discovery Probe to [ff02::c]:3702 as well."""
        return [d for d in self.all_devices if d.get("onvif") and d.get("ipv6")]

    @staticmethod
    def answers_wsd(device):
        return bool(device.get("onvif") or device.get("misbehaves"))

    @staticmethod
    def answers_ssdp(device):
        return bool(device.get("ssdp") or device.get("misbehaves"))

    @staticmethod
    def answers_mdns(device):
        return bool(device.get("mdns") or device.get("misbehaves"))

    @staticmethod
    def ssdp_port(device):
        """The port of its description.xml (the hostile device's is fixed)."""
        return (device.get("ssdp") or {}).get("port", HOSTILE_SSDP_PORT)

    def servers(self, device):
        """The kinds of server tools/lab starts in the device's namespace, each a process of its own."""
        kinds = [("web", bool(device.get("web"))), ("wsd", self.answers_wsd(device)),
                 ("arp", bool(device.get("arp_delay_ms"))), ("ssdp", self.answers_ssdp(device)),
                 ("mdns", self.answers_mdns(device)), ("garp", bool(device.get("announces"))),
                 ("dhcp", bool(device.get("dhcp"))), ("lldp", bool(device.get("lldp")))]
        return [kind for kind, on in kinds if on]

    def is_foreign(self, device):
        """Off the computer's subnet, or without an IPv4 address: no sweep of the subnet lists it."""
        return self.network(device) != self.subnet

    def web_device(self):
        """The first device on the computer's subnet with a plain page at http://IP/."""
        return next(d for d in self.local_devices if self.web_http(d) and self.web_title(d)
                    and not self.web_redirect(d) and not self.misbehaves(d))

    @staticmethod
    def flags(device):
        """Comma-separated: web (a web server), noping, arplate, onvif, liar, ipv6, arpsilent (its
        kernel answers no ARP: it only announces itself); or "-"."""
        return ",".join(f for f, on in (("web", device["web"]), ("noping", device["ignores_ping"]),
                                        ("arplate", device.get("arp_delay_ms")), ("onvif", device.get("onvif")),
                                        ("liar", device.get("misbehaves")), ("ipv6", device.get("ipv6")),
                                        ("arpsilent", device.get("announces"))) if on) or "-"

    def _check_discovery(self, fail):
        """The keys of the devices only a discovery run needs (see the topology's notes)."""
        if not isinstance(self.computer.get("ipv6"), bool):
            fail("the computer's ipv6 must be true or false")
        periods = {"announces": ("gateway", "period_s"), "dhcp": ("hostname", "vendor_class", "period_s"),
                   "lldp": ("period_s", "system_name", "system_description"),
                   "ssdp": ("port", "udn", "device_type", "friendly_name", "manufacturer", "model_name",
                            "model_number", "serial", "description"),
                   "mdns": ("instance", "host", "port", "services", "model", "serial")}
        for d in self.all_devices:
            if not isinstance(d.get("ipv6"), bool):
                fail("device %s: ipv6 must be true or false" % d["name"])
            if not isinstance(d.get("swept", True), bool):
                fail("device %s: swept is true or false" % d["name"])
            if d["ip"] is None and (d.get("swept", True) or d.get("web") or d.get("onvif") or d.get("hostname")):
                fail("device %s has no IPv4 address: swept false, and no web, onvif or hostname" % d["name"])
            for key, needed in periods.items():
                value = d.get(key)
                if value is None:
                    continue
                if not isinstance(value, dict) or set(value) != set(needed):
                    fail("device %s: %s has %s" % (d["name"], key, ", ".join(needed)))
                period = value.get("period_s")
                if period is not None and (not isinstance(period, int) or not 1 <= period <= 60):
                    fail("device %s: %s period_s must be whole seconds from 1 to 60" % (d["name"], key))
                if key in ("lldp", "ssdp", "mdns") and d["ip"] is None:
                    fail("device %s: %s needs an IPv4 address" % (d["name"], key))
            if d.get("announces") and d.get("swept", True):
                fail("device %s answers no ARP: swept must be false" % d["name"])

    def _check(self):
        def fail(why):
            raise TopologyError("%s: %s" % (PATH, why))

        self._check_discovery(fail)
        spaces = [m["namespace"] for m in self.infrastructure] + [d["name"] for d in self.all_devices]
        for n in spaces:
            if not NAME.fullmatch(n):
                fail("bad namespace or device name %r" % n)
        if len(set(spaces)) != len(spaces):
            fail("two machines share a name")
        router_addresses = {self.router[leg]["address"] for leg in ("lan", "wan")}
        for m in (self.computer, self.far):
            if m["route"]["via"] not in router_addresses:
                fail("%s is routed through %s, no address of the router" % (m["namespace"], m["route"]["via"]))
        used = [self.computer["eth0"]["address"], self.router["lan"]["address"]]
        macs = [self.computer["eth0"]["mac"], self.computer["eth1"]["mac"], self.router["lan"]["mac"],
                self.router["wan"]["mac"], self.far["eth0"]["mac"]]
        for d in self.all_devices:
            if d["ip"] is None or self.network(d) == self.subnet:
                continue
            if "prefix" not in d or any(self.network(d).overlaps(n) for n in (self.subnet, self.far_subnet)):
                fail("device %s at %s is neither on %s nor given a subnet of its own"
                     % (d["name"], d["ip"], self.subnet))
        delays = [d["arp_delay_ms"] for d in self.devices if "arp_delay_ms" in d]
        if any(not isinstance(ms, int) or not 1 <= ms <= 2000 for ms in delays):
            fail("arp_delay_ms must be whole milliseconds from 1 to 2000")
        for d in self.all_devices:
            if d["hostname"] and not d["hostname"].endswith("." + self.dns["domain"]):
                fail("device %s has a hostname outside %s" % (d["name"], self.dns["domain"]))
            if any("|" in str(v) for v in d.values()):
                fail("device %s has a '|' in a field" % d["name"])
            if not d.get("shares_address") and d["ip"] is not None:
                used.append(d["ip"])
            macs.append(d["mac"])
        if not isinstance(self.web_server_header, str) or not self.web_server_header:
            fail("web_server must name the lab's web servers")
        endpoints = []
        for d in self.all_devices:
            web, onvif = d.get("web"), d.get("onvif")
            if web is not None:
                if not isinstance(web, dict) or set(web) - {"title", "http", "https", "redirect"}:
                    fail("device %s: web has title, http, https and redirect only" % d["name"])
                if not isinstance(web.get("title"), (str, type(None))) or \
                        any(not isinstance(web.get(k, False), bool) for k in ("http", "https")):
                    fail("device %s: web title is text or null, http and https true or false" % d["name"])
                if not self.web_http(d) and not self.web_https(d):
                    fail("device %s has a web server on no port" % d["name"])
                redirect = web.get("redirect")
                if redirect is not None and (not isinstance(redirect, str) or redirect == "/"
                                             or not PAGE_PATH.fullmatch(redirect)):
                    fail("device %s: redirect must be a path on the device other than /" % d["name"])
            if onvif is not None:
                if not isinstance(onvif, dict) or set(onvif) != {"name", "hardware", "location", "endpoint"} \
                        or any(not isinstance(v, str) or not v for v in onvif.values()):
                    fail("device %s: onvif needs a name, hardware, location and endpoint" % d["name"])
                if not ENDPOINT.fullmatch(onvif["endpoint"]):
                    fail("device %s: the onvif endpoint must be urn:uuid:<lower-case uuid>" % d["name"])
                endpoints.append(onvif["endpoint"])
            if not isinstance(d.get("misbehaves", False), bool):
                fail("device %s: misbehaves is true or false" % d["name"])
            if (onvif and not d.get("ipv6") or d.get("misbehaves")) and self.network(d) != self.subnet:
                fail("device %s answers WS-Discovery from outside the computer's subnet without IPv6" % d["name"])
        if len(set(endpoints)) != len(endpoints):
            fail("two devices share a WS-Discovery endpoint")
        for address, group in self.address_groups().items():
            if len(group) == 1 and group[0].get("shares_address"):
                fail("device %s shares its address %s with nobody" % (group[0]["name"], address))
            if len(group) > 1 and any(d.get("arp_delay_ms") for d in group):
                fail("a late device cannot share its address %s" % address)
        used += list({d["ip"] for d in self.devices if d.get("shares_address")})
        if len(set(used)) != len(used):
            fail("two machines share an address on the subnet")
        macs += self.vlan.check(fail, self)
        if any(not MAC.fullmatch(m) or int(m[:2], 16) & 1 for m in macs) or len(set(macs)) != len(macs):
            fail("every MAC must be unicast, unique, upper case with colons")
        silent = ipaddress.ip_address(self.silent_address)
        if silent not in self.subnet or self.silent_address in used:
            fail("the silent address must be a free address of the subnet")
        unreachable = ipaddress.ip_address(self.unreachable_address)
        if unreachable not in ipaddress.ip_network(self.router["unreachable"]) or unreachable in self.far_subnet:
            fail("the unreachable address must be in the router's unreachable net, off its WAN subnet")
        for c in self.dns["cnames"]:
            if self.resolve(c["name"]) is None:
                fail("the alias %s leads nowhere" % c["name"])


_loaded = None


def load():
    global _loaded
    if _loaded is None:
        with open(PATH, encoding="utf-8") as f:
            _loaded = Topology(json.load(f))
    return _loaded


def inside_lab():
    """None when this process is on a machine of a lab (a namespace tools/lab made, no
    default route, an address or a MAC of the lab), else the reason it is not."""
    def inode(name):
        # Another lab may be going away meanwhile: a name that vanished is not ours.
        try:
            return os.stat(os.path.join("/run/netns", name)).st_ino
        except FileNotFoundError:
            return None

    try:
        here = os.stat("/proc/self/ns/net").st_ino
        spaces = [n for n in os.listdir("/run/netns") if LAB_NAMESPACE.fullmatch(n)]
        if not any(inode(n) == here for n in spaces):
            return "this network namespace is none of a lab's"
    except OSError as e:
        return "cannot tell the network namespace: %s" % e

    import subprocess

    def ip(*args):
        out = subprocess.run(["ip", "-j", *args], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             check=True, text=True, env={"PATH": "/usr/sbin:/usr/bin:/sbin:/bin"}).stdout
        return json.loads(out or "[]")

    try:
        if ip("route", "show", "default"):
            return "there is a default route"
        lab = load()
        for link in ip("-4", "addr", "show"):
            for a in link.get("addr_info", []):
                nets = [lab.subnet, lab.far_subnet, lab.vlan.network] + [lab.network(d) for d in lab.foreign_devices]
                if any(ipaddress.ip_address(a["local"]) in net for net in nets):
                    return None
        # The computer without its IPv4 address (tools/lab address off) is known by its MAC.
        macs = {lab.computer["eth0"]["mac"], lab.vlan.mac} | {d["mac"] for d in lab.all_devices}
        if any(link.get("address", "").upper() in macs for link in ip("link", "show")):
            return None
    except (OSError, subprocess.CalledProcessError, ValueError) as e:
        return "cannot look at the interfaces: %s" % e
    return "no interface has an address or a MAC of the lab"


def shell(lab, devices=None):
    """Assignments for bash; devices as name|ip|mac|hostname|flags|title|prefix (DEVICES those a
    sweep finds, BUILD every device tools/lab makes, ip - for none), address groups of
    the computer's subnet as address|names|MACs (space-separated), foreign devices as
    name|ip|mac|subnet, late devices as name|ip|mac|ms, web servers as
    name|ip|http|https|redirect|title|server|misbehaves (yes or no for the flags, - for none),
    WS-Discovery devices as name|ip|endpoint|onvif name|hardware|location, misbehaving
    devices as name|ip, the devices' servers as KIND-NAME."""
    c, r, f = lab.computer, lab.router, lab.far
    values = {
        "SW_NS": lab.switch["namespace"], "BRIDGE": lab.switch["bridge"],
        "PC_NS": c["namespace"], "PC_IP": c["eth0"]["address"], "PC_PREFIX": c["eth0"]["prefix"],
        "PC_MAC": c["eth0"]["mac"], "PC_ETH1_IP": c["eth1"]["address"], "PC_ETH1_PREFIX": c["eth1"]["prefix"],
        "PC_ETH1_MAC": c["eth1"]["mac"], "PC_ROUTE_TO": c["route"]["to"], "PC_ROUTE_VIA": c["route"]["via"],
        "PING_GROUP_RANGE": c["ping_group_range"], "PC_IPV6": "yes" if c["ipv6"] else "no",
        "RT_NS": r["namespace"], "RT_LAN_IP": r["lan"]["address"], "RT_LAN_PREFIX": r["lan"]["prefix"],
        "RT_LAN_MAC": r["lan"]["mac"], "RT_WAN_IP": r["wan"]["address"], "RT_WAN_PREFIX": r["wan"]["prefix"],
        "RT_WAN_MAC": r["wan"]["mac"], "RT_UNREACHABLE": r["unreachable"],
        "FAR_NS": f["namespace"], "FAR_IP": f["eth0"]["address"], "FAR_PREFIX": f["eth0"]["prefix"],
        "FAR_MAC": f["eth0"]["mac"], "FAR_ROUTE_TO": f["route"]["to"], "FAR_ROUTE_VIA": f["route"]["via"],
        "SUBNET": lab.subnet, "FIRST_IP": lab.first_address,
        "UNREACHABLE_IP": lab.unreachable_address, "SILENT_IP": lab.silent_address, "DOMAIN": lab.dns["domain"],
        "WEB_SERVER": lab.web_server_header,
        "VLAN_NS": lab.vlan.namespace, "VLAN_MAC": lab.vlan.mac, "VLAN_PC_IP": lab.vlan.computer_address,
        "VLAN_PREFIX": lab.vlan.network.prefixlen,
    }
    yes = {True: "yes", False: "no"}

    def device_line(d):
        return "|".join([d["name"], d["ip"] or "-", d["mac"], d["hostname"] or "-", lab.flags(d),
                         lab.web_title(d) or "-", str(lab.prefix(d))])

    arrays = {
        "INFRA": [m["namespace"] for m in lab.infrastructure],
        "DEVICES": [device_line(d) for d in (devices or lab.devices)],
        "BUILD": [device_line(d) for d in lab.all_devices],
        "HOST_RECORDS": ["%s|%s" % r for r in lab.host_records()],
        "A_ONLY": ["%s|%s" % (a["name"], a["address"]) for a in lab.dns["a_only"]],
        "CNAMES": ["%s|%s|%s|%s" % (a["name"], a["target"], *lab.resolve(a["name"])) for a in lab.dns["cnames"]],
        "ADDRESS_GROUPS": ["%s|%s|%s" % (address, " ".join(d["name"] for d in group), " ".join(d["mac"] for d in group))
                           for address, group in lab.address_groups().items()],
        "FOREIGN": ["%s|%s|%s|%s" % (d["name"], d["ip"], d["mac"], lab.network(d)) for d in lab.foreign_devices],
        "LATE": ["%s|%s|%s|%d" % (d["name"], d["ip"], d["mac"], d["arp_delay_ms"])
                 for d in lab.devices if d.get("arp_delay_ms")],
        "WEB": ["|".join([d["name"], d["ip"], yes[lab.web_http(d)], yes[lab.web_https(d)], lab.web_redirect(d) or "-",
                          lab.web_title(d) or "-", lab.web_server(d), yes[lab.misbehaves(d)]])
                for d in lab.devices if d.get("web")],
        "ONVIF": ["|".join([d["name"], d["ip"], lab.onvif_endpoint(d), lab.onvif_name(d), lab.onvif_hardware(d),
                            lab.onvif_location(d)]) for d in lab.onvif_devices()],
        "MISBEHAVING": ["%s|%s" % (d["name"], d["ip"]) for d in lab.devices if lab.misbehaves(d)],
        "SERVERS": ["%s-%s" % (kind, d["name"]) for d in lab.all_devices for kind in lab.servers(d)],
    }
    lines = ["%s=%s" % (k, shlex.quote(str(v))) for k, v in values.items()]
    lines += ["%s=(%s)" % (k, " ".join(shlex.quote(x) for x in v)) for k, v in arrays.items()]
    return "\n".join(lines) + "\n"


def identity(lab, d):
    """A device's identity accessors, under the names tests/support/LabTopology gives them."""
    return {"name": d["name"], "webTitle": lab.web_title(d), "webServer": lab.web_server(d),
            "webHttp": lab.web_http(d), "webHttps": lab.web_https(d), "webRedirect": lab.web_redirect(d),
            "onvifName": lab.onvif_name(d), "onvifHardware": lab.onvif_hardware(d),
            "onvifLocation": lab.onvif_location(d), "onvifEndpoint": lab.onvif_endpoint(d),
            "misbehaves": lab.misbehaves(d)}
