"""A lab's life for tools/lab: its state, its servers, its devices and its teardown.

tools/lab makes the namespaces and their links, with its lock held; this starts and ends what
runs in them. The state lives in /run/vantrel-lab/P/: devices.json (the lab's devices),
pids/NAME.pid, www/ (pages and server settings), tls/ (each HTTPS device's key and
self-signed certificate), wsd/, logs, vlan.json (the camera VLAN's devices, when it was asked
for) and up.done.
"""

import ipaddress
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time

from . import topology
from .processes import Failure, end, ip, running, tail, wait_ready, write

STATE_ROOT = "/run/vantrel-lab"
# The servers run the package through the same entry point as tools/lab does.
ENTRY = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "lab-site")
PYTHON = sys.executable or "/usr/bin/python3"


class Lab:
    def __init__(self, prefix):
        self.prefix = prefix
        self.topology = topology.load()
        self.state = os.path.join(STATE_ROOT, prefix)
        self.pids = os.path.join(self.state, "pids")
        self.computer = self.ns(self.topology.computer["namespace"])

    def ns(self, name):
        return "%s-%s" % (self.prefix, name)

    # --- state ---------------------------------------------------------------------------------
    def devices(self, kind="devices"):
        """The lab's devices: those of the topology until up has recorded its own list (kind
        "unswept": those only a discovery run finds)."""
        try:
            with open(os.path.join(self.state, kind + ".json")) as f:
                return json.load(f)
        except FileNotFoundError:
            return self.topology.devices if kind == "devices" else self.topology.unswept_devices

    def save_devices(self, devices, kind="devices"):
        path = os.path.join(self.state, kind + ".json")
        with open(path + ".new", "w") as f:
            json.dump(devices, f, indent=1)
        os.replace(path + ".new", path)

    def namespaces(self):
        # Only P-name with a plain name: a prefix "a" must never catch the lab "a-b".
        plain = re.compile(re.escape(self.prefix) + r"-[a-z0-9]+")
        return [n["name"] for n in ip("netns", "list") if plain.fullmatch(n["name"])]

    def all_devices(self):
        """The lab's devices with those only a discovery run finds (never added, but deleted)."""
        return self.devices() + self.devices("unswept")

    def expected_servers(self):
        t = self.topology
        return ["dnsmasq"] + ["%s-%s" % (kind, d["name"]) for d in self.all_devices() for kind in t.servers(d)]

    def answers_wsd(self, device):
        return self.topology.answers_wsd(device)

    def recorded_pid(self, server):
        try:
            with open(os.path.join(self.pids, server + ".pid")) as f:
                return int(f.read().strip())
        except (OSError, ValueError):
            return None

    # --- processes -----------------------------------------------------------------------------
    def namespace_inodes(self, spaces):
        inodes = set()
        for n in spaces:
            try:
                inodes.add(os.stat("/run/netns/" + n).st_ino)
            except OSError:
                pass
        return inodes

    def pids_in(self, spaces):
        """Every process whose network namespace is one of spaces (what ip netns pids tells)."""
        inodes = self.namespace_inodes(spaces)
        found = set()
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    if os.stat("/proc/%s/ns/net" % entry).st_ino in inodes:
                        found.add(int(entry))
                except OSError:
                    pass
        found.discard(os.getpid())
        return found

    def is_ours(self, pid, inodes=None):
        if not running(pid):
            return False
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                if (self.state + "/").encode() in f.read():
                    return True
            inodes = self.namespace_inodes(self.namespaces()) if inodes is None else inodes
            return os.stat("/proc/%d/ns/net" % pid).st_ino in inodes
        except OSError:
            return False

    # --- teardown ------------------------------------------------------------------------------
    def teardown(self):
        spaces = self.namespaces()
        inodes = self.namespace_inodes(spaces)
        pids = set()
        if os.path.isdir(self.pids):
            for name in os.listdir(self.pids):
                pid = self.recorded_pid(name[:-4]) if name.endswith(".pid") else None
                if pid and pid != os.getpid() and self.is_ours(pid, inodes):
                    pids.add(pid)
        # Anything else still running in a lab namespace (a test's program, a server from an up
        # that died before recording it) would keep the namespace alive after "netns del".
        pids |= self.pids_in(spaces)
        end(pids, signal.SIGTERM)
        deadline = time.monotonic() + 1.0
        while any(running(p) for p in pids) and time.monotonic() < deadline:
            time.sleep(0.01)
        end([p for p in pids if running(p)], signal.SIGKILL)
        if spaces:
            subprocess.run(["ip", "-force", "-batch", "-"], input="".join("netns del %s\n" % n for n in spaces),
                           text=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree("/etc/netns/" + self.computer, ignore_errors=True)
        shutil.rmtree(self.state, ignore_errors=True)
        try:
            os.rmdir("/etc/netns")
        except OSError:
            pass

    def complete(self, vlan=False):
        if not os.path.exists(os.path.join(self.state, "up.done")):
            return False
        have = set(self.namespaces())
        # A lab with the VLAN is not the lab without it, nor the other way round.
        if (self.ns(self.topology.vlan.namespace) in have) != vlan:
            return False
        servers = self.expected_servers() + (["vlan-" + self.topology.vlan.namespace] if vlan else [])
        want = [m["namespace"] for m in self.topology.infrastructure] + [d["name"] for d in self.topology.all_devices]
        if any(self.ns(n) not in have for n in want):
            return False
        inodes = self.namespace_inodes(have)
        return all((pid := self.recorded_pid(s)) and self.is_ours(pid, inodes) for s in servers)

    # --- start ---------------------------------------------------------------------------------
    def start(self, vlan=False):
        os.makedirs(self.pids, exist_ok=True)
        if vlan:
            v = self.topology.vlan
            path = os.path.join(self.state, "vlan.json")
            write(path, json.dumps({"network": str(v.network), "computer_address": v.computer_address,
                                    "devices": v.devices}, indent=1))
            name, ready, log = self.start_server("vlan", v.namespace, ["serve-vlan", path])
            wait_ready(name, ready, log)
        self.write_resolver_files()
        t = self.topology
        self.make_certificates([d for d in t.devices if t.web_https(d)])
        starters = {"web": self.start_web, "wsd": self.start_wsd, "arp": self.start_arp, "ssdp": self.start_ssdp,
                    "mdns": self.start_mdns, "garp": self.start_garp, "dhcp": self.start_dhcp,
                    "lldp": self.start_lldp}
        webs = [starters[kind](d) for d in t.all_devices for kind in t.servers(d)]
        self.start_dns(t.devices)
        for name, ready, log in webs:
            wait_ready(name, ready, log)
        self.save_devices(t.devices)
        self.save_devices(t.unswept_devices, "unswept")
        with open(os.path.join(self.state, "up.done"), "w") as f:
            f.write("%d\n" % time.time())

    def write_resolver_files(self):
        # "ip netns exec" mounts each file of /etc/netns/NAME over its twin in /etc. Name lookups on
        # the computer must only ever ask the lab's server: no host entries, no resolver daemon
        # reached through a socket of the host.
        folder = "/etc/netns/" + self.computer
        os.makedirs(folder, exist_ok=True)
        server = self.topology.router["lan"]["address"]
        write(folder + "/resolv.conf", "nameserver %s\nsearch %s\noptions timeout:1 attempts:2\n"
              % (server, self.topology.dns["domain"]))
        write(folder + "/hosts", "127.0.0.1\tlocalhost\n")
        try:
            with open("/etc/nsswitch.conf") as f:
                conf = f.read()
        except OSError:
            conf = ""
        hosts = "hosts:          files dns"
        conf, found = re.subn(r"(?m)^hosts:.*$", hosts, conf)
        write(folder + "/nsswitch.conf", conf if found else conf + hosts + "\n")

    def start_dns(self, devices):
        t = self.topology
        args = ["--conf-file=/dev/null", "--no-resolv", "--no-hosts", "--no-poll",
                "--bind-interfaces", "--listen-address=" + t.router["lan"]["address"], "--port=53",
                "--user=root", "--group=root",
                "--pid-file=%s/dnsmasq.pidfile" % self.state, "--log-facility=%s/dnsmasq.log" % self.state,
                "--log-queries", "--domain-needed", "--bogus-priv", "--local=/#/"]
        args += ["--host-record=%s,%s" % r for r in t.host_records(devices)]
        args += ["--address=/%s/%s" % (a["name"], a["address"]) for a in t.dns["a_only"]]
        # An alias whose target is itself an alias comes after it.
        pending = list(t.dns["cnames"])
        while pending:
            aliases = {c["name"] for c in pending}
            ready = [c for c in pending if c["target"] not in aliases] or pending
            args += ["--cname=%s,%s" % (c["name"], c["target"]) for c in ready]
            pending = [c for c in pending if c not in ready]
        out = os.path.join(self.state, "dnsmasq.out")
        # dnsmasq returns only once it listens (or failed), and daemonises itself.
        with open(out, "w") as log:
            rc = subprocess.run(["ip", "netns", "exec", self.ns(t.router["namespace"]), "dnsmasq", *args],
                                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT).returncode
        if rc != 0:
            raise Failure("dnsmasq failed: " + tail(out))
        # dnsmasq deletes its own pid file when it ends; keep a copy that outlives it.
        shutil.copy(os.path.join(self.state, "dnsmasq.pidfile"), os.path.join(self.pids, "dnsmasq.pid"))

    def certificate(self, device):
        folder = os.path.join(self.state, "tls")
        return os.path.join(folder, device["name"] + ".crt"), os.path.join(folder, device["name"] + ".key")

    def make_certificates(self, devices):
        """A self-signed certificate for each device, as a factory would make it: made afresh with
        each lab, kept in its state folder only. All at once: each takes a process start."""
        if not devices:
            return
        os.makedirs(os.path.join(self.state, "tls"), mode=0o700, exist_ok=True)
        makers = []
        for d in devices:
            crt, key = self.certificate(d)
            makers.append((d["name"], subprocess.Popen(
                ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                 "-nodes", "-days", "3650", "-subj", "/CN=%s" % (d.get("hostname") or d["ip"]),
                 "-addext", "subjectAltName=IP:%s" % d["ip"], "-keyout", key, "-out", crt],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)))
        for name, maker in makers:
            _out, err = maker.communicate()
            if maker.returncode != 0:
                raise Failure("openssl could not make %s's certificate: %s" % (name, err.strip()))

    def start_web(self, device):
        t = self.topology
        name, address = device["name"], device["ip"]
        folder = os.path.join(self.state, "www", name)
        os.makedirs(folder, exist_ok=True)
        title = t.web_title(device)
        write(folder + "/index.html", "<!DOCTYPE html>\n<html><head><title>%s</title></head>\n"
              "<body><h1>%s</h1><p>%s</p></body></html>\n" % (title, title, address))
        config = {"address": address, "server": t.web_server(device), "page": folder + "/index.html",
                  "path": t.web_redirect(device) or "/", "http": t.web_http(device), "https": t.web_https(device),
                  "misbehaves": t.misbehaves(device)}
        if config["https"]:
            config["certificate"], config["key"] = self.certificate(device)
        write(folder + "/server.json", json.dumps(config))
        return self.start_server("web", name, ["serve-web", folder + "/server.json"])

    def start_wsd(self, device):
        t = self.topology
        config = {"address": device["ip"], "endpoint": t.onvif_endpoint(device), "name": t.onvif_name(device),
                  "hardware": t.onvif_hardware(device), "location": t.onvif_location(device),
                  "misbehaves": t.misbehaves(device), "ipv6": bool(device.get("ipv6"))}
        return self.start_configured("wsd", device, config)

    def start_ssdp(self, device):
        t = self.topology
        config = dict(device.get("ssdp") or {}, address=device["ip"], port=t.ssdp_port(device),
                      server=t.web_server_header, misbehaves=t.misbehaves(device))
        return self.start_configured("ssdp", device, config)

    def start_mdns(self, device):
        t = self.topology
        config = dict(device.get("mdns") or {}, address=device["ip"], ipv6=bool(device.get("ipv6")),
                      misbehaves=t.misbehaves(device))
        return self.start_configured("mdns", device, config)

    # Devices that speak unasked, from a packet socket.
    def start_garp(self, device):
        return self.start_configured("garp", device, dict(device["announces"], address=device["ip"],
                                                          mac=device["mac"]))

    def start_dhcp(self, device):
        return self.start_configured("dhcp", device, dict(device["dhcp"], mac=device["mac"]))

    def start_lldp(self, device):
        return self.start_configured("lldp", device, dict(device["lldp"], address=device["ip"], mac=device["mac"]))

    def start_configured(self, kind, device, config):
        folder = os.path.join(self.state, kind)
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, device["name"] + ".json")
        write(path, json.dumps(config))
        return self.start_server(kind, device["name"], ["serve-" + kind, path])

    def start_arp(self, device):
        return self.start_server("arp", device["name"],
                                 ["serve-arp", device["ip"], device["mac"], str(device["arp_delay_ms"])])

    def start_server(self, kind, name, args):
        log = os.path.join(self.state, "%s-%s.log" % (kind, name))
        ready, told = os.pipe()
        # A session of its own, and no descriptor of ours but the one it closes once it listens:
        # neither the lock nor a caller's pipe may live on in the server.
        with open(log, "w") as out:
            server = subprocess.Popen(
                ["ip", "netns", "exec", self.ns(name), PYTHON, "-Es", ENTRY, *args, str(told)],
                stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT, pass_fds=(told,),
                start_new_session=True)
        os.close(told)
        # "ip netns exec" becomes the server: its pid is the server's.
        write(os.path.join(self.pids, "%s-%s.pid" % (kind, name)), "%d\n" % server.pid)
        return name, ready, log

    # --- devices added and removed -------------------------------------------------------------
    def check_device(self, name, address):
        t = self.topology
        if name in [m["namespace"] for m in t.infrastructure]:
            raise Failure("device name %s is taken by the lab itself" % name)
        hosts = list(t.subnet.hosts())
        try:
            inside = ipaddress.ip_address(address) in hosts
        except ValueError:
            inside = False
        if not inside:
            raise Failure("device address must be in %s-%s: %s" % (hosts[0], str(hosts[-1]).rsplit(".", 1)[1], address))
        devices = self.devices()
        if address in [t.computer["eth0"]["address"], t.router["lan"]["address"]] + [d["ip"] for d in devices]:
            raise Failure("address %s is already in use" % address)
        if name in [d["name"] for d in devices]:
            raise Failure("device %s already exists" % name)

    def add_device(self, name, address, mac, flags):
        self.save_devices(self.devices() + [{
            "name": name, "ip": address, "mac": mac, "hostname": None, "ignores_ping": "noping" in flags,
            "web": None, "maker": None, "expect": None}])

    def del_device(self, name):
        if name in [m["namespace"] for m in self.topology.infrastructure]:
            raise Failure("%s is part of the lab itself" % name)
        space = self.ns(name)
        if space not in self.namespaces():
            raise Failure("no device %s in lab %s" % (name, self.prefix))
        end(self.pids_in([space]), signal.SIGKILL)
        for kind in topology.SERVER_KINDS:
            try:
                os.unlink(os.path.join(self.pids, "%s-%s.pid" % (kind, name)))
            except FileNotFoundError:
                pass
        # Deleting the namespace deletes its veth, and with it the switch port.
        ip("netns", "del", space, json_out=False)
        if os.path.exists(os.path.join(self.state, "devices.json")):
            self.save_devices([d for d in self.devices() if d["name"] != name])
            self.save_devices([d for d in self.devices("unswept") if d["name"] != name], "unswept")
