"""tools/lab status: shows a lab's site and checks, from its computer, that it is what the
topology says (the servers, routes, ping, ARP, DNS, web pages and WS-Discovery answers)."""

import json
import os
import re
import subprocess

from .lifecycle import ENTRY, PYTHON
from .processes import ip
from .wsd import WSD_MAX_DELAY


class SelfCheck:
    def __init__(self, lab):
        self.lab = lab

    def status(self):
        lab = self.lab
        have = lab.namespaces()
        if not have and not os.path.isdir(lab.state):
            print("lab %s: not up" % lab.prefix)
            return 1
        fails = []

        def check(good, text, bad=None):
            print("  %s  %s" % ("ok  " if good else "FAIL", text if good or bad is None else bad), flush=True)
            if not good:
                fails.append(text)

        t = lab.topology
        devices = lab.devices()
        print("lab %s:" % lab.prefix)
        print("namespaces:")
        vlan = [t.vlan.namespace] if lab.ns(t.vlan.namespace) in have else []
        for name in [m["namespace"] for m in t.infrastructure] + [d["name"] for d in lab.all_devices()] + vlan:
            space = lab.ns(name)
            if space in have:
                links = ["%s %s %s %s" % (link["ifname"], link.get("operstate", "?"),
                                          " ".join("%s/%d" % (a["local"], a["prefixlen"])
                                                   for a in link.get("addr_info", []) if a.get("family") == "inet")
                                          or "-", link.get("address", "").upper())
                         for link in ip("-n", space, "addr", "show") if link["ifname"] != "lo"]
                print("  %-16s %s" % (space, "   ".join(links)))
            else:
                check(False, "namespace %s is missing" % space)
        print("servers:")
        for server in lab.expected_servers():
            pid = lab.recorded_pid(server)
            if pid and lab.is_ours(pid):
                check(True, "%s pid %d" % (server, pid))
            else:
                check(False, "%s is not running%s" % (server, " (pid %d)" % pid if pid else ""))
        if fails:
            print("lab %s is incomplete" % lab.prefix)
            return 1

        print("self-check:")
        discovering = self.start_discovery()
        pc = lab.computer
        check(not ip("-n", pc, "route", "show", "default"), "the computer has no default route",
              "the computer has a default route")
        eth1 = t.computer["eth1"]
        link = ip("-n", pc, "addr", "show", "eth1")
        good = bool(link) and link[0].get("link_type") == "ether" and "UP" not in link[0].get("flags", []) and \
            any(a.get("local") == eth1["address"] for a in link[0].get("addr_info", []))
        check(good, "eth1 is an Ethernet adapter, down, with %s" % eth1["address"],
              "eth1 is not a down Ethernet adapter with %s" % eth1["address"])

        local = [d for d in devices if t.network(d) == t.subnet]
        groups = {}
        for d in local:
            groups.setdefault(d["ip"], []).append(d)
        answering = list(dict.fromkeys(d["ip"] for d in local if not d["ignores_ping"]))
        silent = list(dict.fromkeys(d["ip"] for d in local if d["ignores_ping"]))
        far = t.far["eth0"]["address"]
        rc, out = self.probe("ping", "-w", "1000", *answering, far)
        check(rc == 0, "ping answered by %d devices and the far host %s" % (len(answering), far),
              "ping: " + " ".join(line for line in out.splitlines() if " reply " not in line))
        if silent:
            rc, out = self.probe("ping", "-w", "300", *silent)
            check(rc == 1, "ping ignored by " + " ".join(silent), "ping not ignored: " + out.replace("\n", " "))
        router = t.router["lan"]["address"]
        rc, out = self.probe("ping", "-w", "1000", t.unreachable_address)
        out = out.strip()
        check(re.search(r"icmp type 3 .*from %s\b" % re.escape(router), out) is not None, out,
              "no unreachable from the router: " + out)

        neighbours = {n.get("dst"): n.get("lladdr", "").upper() for n in ip("-n", pc, "neigh", "show", "dev", "eth0")}
        bad = ["%s:%s:%s" % ("/".join(d["name"] for d in group), address, neighbours.get(address) or "none")
               for address, group in groups.items() if neighbours.get(address) not in [d["mac"] for d in group]]
        check(not bad, "ARP gives every device its own MAC (one of those sharing an address)",
              "ARP mismatch: " + " ".join(bad))

        # What only a packet socket sees: every device at a shared address, a late answer, a
        # device on a subnet of its own.
        for address, group in groups.items():
            if len(group) > 1:
                heard = self.arp(address)
                want = sorted(d["mac"] for d in group)
                check(sorted(heard) == want, "ARP request for %s answered by %s" % (address, " ".join(want)),
                      "ARP request for %s answered by %s" % (address, " ".join(sorted(heard)) or "nobody"))
        for d in local:
            if d.get("arp_delay_ms"):
                heard = self.arp(d["ip"], wait_ms=d["arp_delay_ms"] + 700)
                late = [ms for mac, ms in heard.items() if mac == d["mac"]]
                check(list(heard) == [d["mac"]] and d["arp_delay_ms"] <= late[0] < d["arp_delay_ms"] + 300,
                      "ARP for %s answered once by %s after %.0f ms" % (d["name"], d["mac"], (late or [0])[0]),
                      "ARP for %s: %s" % (d["name"], heard or "no reply"))
        for d in devices:
            if t.network(d) == t.subnet:
                continue
            routed = subprocess.run(["ip", "-n", pc, "route", "get", d["ip"]], stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL).returncode == 0
            check(not routed, "the computer has no route to %s at %s" % (d["name"], d["ip"]),
                  "the computer has a route to %s" % d["ip"])
            for probe in (True, False):
                heard = self.arp(d["ip"], probe=probe)
                what = "an ARP probe" if probe else "an ARP request from %s" % t.computer["eth0"]["address"]
                check(list(heard) == [d["mac"]], "%s for %s answered by %s" % (what, d["ip"], d["mac"]),
                      "%s for %s: %s" % (what, d["ip"], heard or "no reply"))

        vlan = t.vlan
        if lab.ns(vlan.namespace) in have:
            server = "vlan-" + vlan.namespace
            pid = lab.recorded_pid(server)
            check(bool(pid) and lab.is_ours(pid), "the camera VLAN's responder runs",
                  "the camera VLAN's responder is not running")
            rc, out = self.probe("ping", "-w", "1000", *[d["ip"] for d in vlan.devices])
            check(rc == 0, "ping answered by the camera VLAN's %d devices" % len(vlan.devices),
                  "camera VLAN ping: " + " ".join(line for line in out.splitlines() if " reply " not in line))
            neighbours = {n.get("dst"): n.get("lladdr", "").upper()
                          for n in ip("-n", pc, "neigh", "show", "dev", "eth0")}
            bad = [d["ip"] for d in vlan.devices if neighbours.get(d["ip"]) != d["mac"]]
            check(not bad, "ARP gives every device of the camera VLAN its own MAC",
                  "camera VLAN ARP mismatch: " + " ".join(bad[:10]))

        named = next(d for d in devices if d.get("hostname"))
        name, address = named["hostname"], named["ip"]
        out = self.lookup(name)
        check(out.startswith(address + " "), "DNS: %s is %s" % (name, address), "DNS A: " + (out or "no answer"))
        alias = t.dns["cnames"][0]["name"]
        canonical, address = t.resolve(alias)
        out = self.lookup(alias)
        check(out.startswith(address + " ") and out.endswith(canonical), "DNS: %s -> %s" % (alias, canonical),
              "DNS CNAME: " + (out or "no answer"))

        for d in devices:
            if not d.get("web"):
                continue
            # A foreign device's page, from the device itself: the computer has no route to it.
            space = None if t.network(d) == t.subnet else lab.ns(d["name"])
            server = "Server: " + t.web_server(d)
            page = t.web_redirect(d) or "/"
            for scheme, on in (("http", t.web_http(d)), ("https", t.web_https(d))):
                if not on:
                    continue
                url = "%s://%s%s" % (scheme, d["ip"], page)
                _rc, out = self.probe("http", url, space=space)
                got = [line.strip() for line in out.splitlines()]
                if t.misbehaves(d):
                    check(got[:2] == ["200", server], "%s's endless page at %s, no title" % (d["name"], url),
                          "web %s: %s" % (d["name"], " / ".join(got)))
                else:
                    check(got[:2] == ["200 " + t.web_title(d), server],
                          "%s at %s: %s, %s" % (d["name"], url, t.web_title(d), server),
                          "web %s: %s" % (d["name"], " / ".join(got)))
            if t.web_redirect(d):
                _rc, out = self.probe("http", "http://%s/" % d["ip"], space=space)
                check([line.strip() for line in out.splitlines()][::2] == ["302", "Location: " + page],
                      "%s: / redirects to %s" % (d["name"], page), "web %s: %s" % (d["name"], out.strip()))
            if not t.web_http(d):
                rc, out = self.probe("http", "http://%s/" % d["ip"], space=space)
                check(rc == 2, "%s: nothing on port 80" % d["name"], "web %s port 80: %s" % (d["name"], out.strip()))

        wsd = [d for d in devices if lab.answers_wsd(d) and t.network(d) == t.subnet]
        if wsd:
            _rc, out = self.probe("wsd", "-w", str(int(WSD_MAX_DELAY * 1000) + 300))
            for d in wsd:
                said = [line.split(" ", 1)[1] for line in out.splitlines() if line.startswith(d["ip"] + " ")]
                if t.misbehaves(d):
                    kinds = sorted(line.split(":")[0] for line in said)
                    check(kinds == ["malformed", "refused"], "WS-Discovery: %s answers with garbage" % d["name"],
                          "WS-Discovery %s: %s" % (d["name"], said or "no answer"))
                else:
                    check(any(line.startswith("match ") and "name=%s" % json.dumps(t.onvif_name(d)) in line
                              for line in said), "WS-Discovery: %s is %s" % (d["name"], t.onvif_name(d)),
                          "WS-Discovery %s: %s" % (d["name"], said or "no answer"))

        self.discovery(check, discovering)

        if fails:
            print("lab %s: %d check(s) failed" % (lab.prefix, len(fails)))
            return 1
        print("lab %s is complete" % lab.prefix)
        return 0

    def talkers(self):
        return [d for d in self.lab.all_devices() if d.get("announces") or d.get("dhcp") or d.get("lldp")]

    def start_discovery(self):
        """The probes of a discovery run, started together, each one for all devices, while the other
        checks go on: the hearing lasts as long as the longest period of a device that talks unasked."""
        periods = [(d.get(k) or {}).get("period_s", 0) for d in self.talkers() for k in ("announces", "dhcp", "lldp")]
        longest = max(periods or [0])
        wanted = {"echo6": ("echo6", "-w", "300"), "wsd6": ("wsd6", "-w", str(int(WSD_MAX_DELAY * 1000) + 300)),
                  "ssdp": ("ssdp", "-w", "600"), "mdns4": ("mdns", "-w", "500"), "mdns6": ("mdns", "-w", "500", "-6"),
                  "listen": ("listen", "-w", str(longest * 1000 + 300))}
        return {k: self.start_probe(*args) for k, args in wanted.items()}

    def discovery(self, check, running):
        """What the probes of start_discovery heard: the IPv6 echo, WS-Discovery over IPv6, SSDP, mDNS
        over both, and the devices that talk unasked."""
        t = self.lab.topology
        everyone = self.lab.all_devices()
        talkers = self.talkers()
        out = {k: p.communicate()[0] for k, p in running.items()}

        ipv6 = {self.link_local(d["mac"]): d for d in everyone if d.get("ipv6")}
        heard = set(out["echo6"].split())
        check(set(ipv6) <= heard, "IPv6 echo to ff02::1 answered by " + " ".join(d["name"] for d in ipv6.values()),
              "IPv6 echo: %s" % out["echo6"].strip())
        for d in t.wsd_ipv6_devices():
            own = self.link_local(d["mac"])
            line = next((x for x in out["wsd6"].splitlines() if x.startswith(own + " match ")), "")
            check("name=%s" % json.dumps(t.onvif_name(d)) in line and "[%s]" % own in line,
                  "WS-Discovery over IPv6: %s is %s, XAddrs with its link-local address" % (d["name"], t.onvif_name(d)),
                  "WS-Discovery over IPv6 %s: %s" % (d["name"], out["wsd6"].strip()[:300]))
        for d in everyone:
            if d.get("ssdp"):
                url = "http://%s:%d/description.xml" % (d["ip"], d["ssdp"]["port"])
                check('%s location="%s"' % (d["ip"], url) in out["ssdp"], "SSDP: %s answers with %s" % (d["name"], url),
                      "SSDP %s: %s" % (d["name"], out["ssdp"].strip()[:300]))
                _rc, page = self.probe("http", url)
                check(page.startswith("200"), "SSDP: %s serves its description" % d["name"],
                      "SSDP %s description: %s" % (d["name"], page.strip()))
            elif t.misbehaves(d):
                check(re.search(r"^%s answers \d+$" % re.escape(d["ip"]), out["ssdp"], re.M) is not None,
                      "SSDP: %s answers with a stream" % d["name"], "SSDP %s: no stream" % d["name"])
            if not t.answers_mdns(d):
                continue
            for family in ["4", "6"] if d.get("ipv6") else ["4"]:
                source = d["ip"] if family == "4" else self.link_local(d["mac"])
                said = [line for line in out["mdns" + family].splitlines() if line.startswith(source + " ")]
                if t.misbehaves(d):
                    check(any(" malformed " in line for line in said) and any(" answers " in line for line in said),
                          "mDNS: %s answers with a loop and a flood" % d["name"], "mDNS %s: %s" % (d["name"], said[:3]))
                else:
                    serial = "serial=" + d["mdns"]["serial"]
                    check(any(serial in line for line in said) and any(" A " in line for line in said),
                          "mDNS over IPv%s: %s answers with TXT %s and its address" % (family, d["name"], serial),
                          "mDNS over IPv%s %s: %s" % (family, d["name"], said or "no answer"))
        for d in talkers:
            said = []
            if d.get("announces"):
                said.append("%s arp-for %s from %s" % (d["mac"], d["announces"]["gateway"], d["ip"]))
            if d.get("dhcp"):
                said.append("%s dhcp hostname=%s vendor=%s" % (
                    d["mac"], json.dumps(d["dhcp"]["hostname"]), json.dumps(d["dhcp"]["vendor_class"])))
            if d.get("lldp"):
                said.append("%s lldp name=%s" % (d["mac"], json.dumps(d["lldp"]["system_name"])))
            for w in said:
                check(w in out["listen"], "heard unasked: " + w,
                      "not heard: %s (heard: %s)" % (w, out["listen"].strip()[:300]))

    def start_probe(self, *args):
        return subprocess.Popen(["ip", "netns", "exec", self.lab.computer, PYTHON, ENTRY, "probe", *args],
                                text=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)

    @staticmethod
    def link_local(mac):
        """The EUI-64 link-local address of a MAC, as the lab's IPv6 machines have it."""
        import ipaddress

        b = bytearray(bytes.fromhex(mac.replace(":", "")))
        b[0] ^= 2
        return str(ipaddress.IPv6Address(b"\xfe\x80" + b"\0" * 6 + bytes(b[:3]) + b"\xff\xfe" + bytes(b[3:])))

    def probe(self, *args, space=None):
        done = subprocess.run(["ip", "netns", "exec", space or self.lab.computer, PYTHON, ENTRY, "probe", *args],
                              text=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        return done.returncode, done.stdout

    def arp(self, address, wait_ms=500, probe=False):
        """{MAC: milliseconds} of the replies to one ARP request from the computer."""
        _rc, out = self.probe("arp", "-w", str(wait_ms), *(["--probe"] if probe else []), address)
        return {m.group(1): float(m.group(2)) for m in re.finditer(r": at (\S+) in ([0-9.]+) ms", out)}

    def lookup(self, name):
        done = subprocess.run(["ip", "netns", "exec", self.lab.computer, "getent", "ahostsv4", name], text=True,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        return (done.stdout.splitlines() or [""])[0].strip()
