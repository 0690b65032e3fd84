#!/usr/bin/python3
"""A running lab for tools/lab: its devices, its servers, its teardown and its checks.

  lab-site.py --prefix P vars                    the topology and the lab's devices, for bash
  lab-site.py --prefix P prepare                 "complete" when the site is up and its servers run;
                                                 else removes what there is and prints vars for up
  lab-site.py --prefix P start                   resolver files, certificates, DNS, web and WS-Discovery
                                                 servers: the lab is up
  lab-site.py --prefix P teardown                ends its processes, deletes its namespaces and state
  lab-site.py --prefix P check-device NAME IP    exit 1, saying why, when the device cannot be added
  lab-site.py --prefix P add-device NAME IP MAC FLAGS   records a device tools/lab has made
  lab-site.py --prefix P del-device NAME         ends a device's processes and deletes it
  lab-site.py --prefix P status                  shows the site and checks it
  lab-site.py serve-web CONFIG FD               a device's web server (ports 80 and 443 as CONFIG says);
                                                 FD is closed once it listens
  lab-site.py serve-wsd CONFIG FD               a device's WS-Discovery responder (UDP 3702)
  lab-site.py serve-arp ADDRESS MAC MS FD        a late device's ARP: answers after MS milliseconds

tools/lab runs it with its lock held. The state lives in /run/vantrel-lab/P/:
devices.json (the lab's devices), pids/NAME.pid, www/ (pages and server settings), tls/ (each
HTTPS device's key and self-signed certificate), wsd/, logs and up.done.
Standard library only.
"""

import ipaddress
import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import time

import labtopology

WSD_GROUP, WSD_PORT = "239.255.255.250", 3702
# A device answers a Probe after a random delay of up to this (the protocol's own is 500 ms).
WSD_MAX_DELAY = 0.3
# Connections a misbehaving device holds at once; beyond, it drops the oldest.
HELD_CONNECTIONS = 64

STATE_ROOT = "/run/vantrel-lab"
HERE = os.path.dirname(os.path.abspath(__file__))
PROBE = os.path.join(HERE, "lab-probe.py")
PYTHON = sys.executable or "/usr/bin/python3"


class Failure(Exception):
    pass


def ip(*args, json_out=True, stdin=None):
    done = subprocess.run(["ip", *(["-j"] if json_out else []), *args], input=stdin, text=True,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if done.returncode != 0:
        raise Failure("ip %s: %s" % (" ".join(args), done.stderr.strip()))
    return json.loads(done.stdout or "[]") if json_out else done.stdout


class Lab:
    def __init__(self, prefix):
        self.prefix = prefix
        self.topology = labtopology.load()
        self.state = os.path.join(STATE_ROOT, prefix)
        self.pids = os.path.join(self.state, "pids")
        self.computer = self.ns(self.topology.computer["namespace"])

    def ns(self, name):
        return "%s-%s" % (self.prefix, name)

    # --- state ---------------------------------------------------------------------------------
    def devices(self):
        """The lab's devices: those of the topology until up has recorded its own list."""
        try:
            with open(os.path.join(self.state, "devices.json")) as f:
                return json.load(f)
        except FileNotFoundError:
            return self.topology.devices

    def save_devices(self, devices):
        path = os.path.join(self.state, "devices.json")
        with open(path + ".new", "w") as f:
            json.dump(devices, f, indent=1)
        os.replace(path + ".new", path)

    def namespaces(self):
        # Only P-name with a plain name: a prefix "a" must never catch the lab "a-b".
        plain = re.compile(re.escape(self.prefix) + r"-[a-z0-9]+")
        return [n["name"] for n in ip("netns", "list") if plain.fullmatch(n["name"])]

    def expected_servers(self):
        devices = self.devices()
        return (["dnsmasq"] + ["web-" + d["name"] for d in devices if d.get("web")]
                + ["wsd-" + d["name"] for d in devices if self.answers_wsd(d)]
                + ["arp-" + d["name"] for d in devices if d.get("arp_delay_ms")])

    @staticmethod
    def answers_wsd(device):
        return bool(device.get("onvif") or device.get("misbehaves"))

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

    def complete(self):
        if not os.path.exists(os.path.join(self.state, "up.done")):
            return False
        have = set(self.namespaces())
        want = [m["namespace"] for m in self.topology.infrastructure] + [d["name"] for d in self.topology.devices]
        if any(self.ns(n) not in have for n in want):
            return False
        inodes = self.namespace_inodes(have)
        return all((pid := self.recorded_pid(s)) and self.is_ours(pid, inodes) for s in self.expected_servers())

    # --- start ---------------------------------------------------------------------------------
    def start(self):
        os.makedirs(self.pids, exist_ok=True)
        self.write_resolver_files()
        devices = self.topology.devices
        self.make_certificates([d for d in devices if self.topology.web_https(d)])
        webs = [self.start_web(d) for d in devices if d["web"]]
        webs += [self.start_wsd(d) for d in devices if self.answers_wsd(d)]
        webs += [self.start_arp(d) for d in devices if d.get("arp_delay_ms")]
        self.start_dns(devices)
        for name, ready, log in webs:
            wait_ready(name, ready, log)
        self.save_devices(devices)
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
        folder = os.path.join(self.state, "wsd")
        os.makedirs(folder, exist_ok=True)
        config = {"address": device["ip"], "endpoint": t.onvif_endpoint(device), "name": t.onvif_name(device),
                  "hardware": t.onvif_hardware(device), "location": t.onvif_location(device),
                  "misbehaves": t.misbehaves(device)}
        path = os.path.join(folder, device["name"] + ".json")
        write(path, json.dumps(config))
        return self.start_server("wsd", device["name"], ["serve-wsd", path])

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
                ["ip", "netns", "exec", self.ns(name), PYTHON, "-Es", os.path.abspath(__file__), *args, str(told)],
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
        for kind in ("web", "wsd", "arp"):
            try:
                os.unlink(os.path.join(self.pids, "%s-%s.pid" % (kind, name)))
            except FileNotFoundError:
                pass
        # Deleting the namespace deletes its veth, and with it the switch port.
        ip("netns", "del", space, json_out=False)
        if os.path.exists(os.path.join(self.state, "devices.json")):
            self.save_devices([d for d in self.devices() if d["name"] != name])

    # --- status --------------------------------------------------------------------------------
    def status(self):
        have = self.namespaces()
        if not have and not os.path.isdir(self.state):
            print("lab %s: not up" % self.prefix)
            return 1
        fails = []

        def check(good, text, bad=None):
            print("  %s  %s" % ("ok  " if good else "FAIL", text if good or bad is None else bad))
            if not good:
                fails.append(text)

        t = self.topology
        devices = self.devices()
        print("lab %s:" % self.prefix)
        print("namespaces:")
        for name in [m["namespace"] for m in t.infrastructure] + [d["name"] for d in devices]:
            space = self.ns(name)
            if space in have:
                links = ["%s %s %s %s" % (l["ifname"], l.get("operstate", "?"),
                                          " ".join("%s/%d" % (a["local"], a["prefixlen"]) for a in l.get("addr_info", [])
                                                   if a.get("family") == "inet") or "-",
                                          l.get("address", "").upper())
                         for l in ip("-n", space, "addr", "show") if l["ifname"] != "lo"]
                print("  %-16s %s" % (space, "   ".join(links)))
            else:
                check(False, "namespace %s is missing" % space)
        print("servers:")
        for server in self.expected_servers():
            pid = self.recorded_pid(server)
            if pid and self.is_ours(pid):
                check(True, "%s pid %d" % (server, pid))
            else:
                check(False, "%s is not running%s" % (server, " (pid %d)" % pid if pid else ""))
        if fails:
            print("lab %s is incomplete" % self.prefix)
            return 1

        print("self-check:")
        pc = self.computer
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
              "ping: " + " ".join(l for l in out.splitlines() if " reply " not in l))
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
            space = None if t.network(d) == t.subnet else self.ns(d["name"])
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

        wsd = [d for d in devices if self.answers_wsd(d)]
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

        if fails:
            print("lab %s: %d check(s) failed" % (self.prefix, len(fails)))
            return 1
        print("lab %s is complete" % self.prefix)
        return 0

    def probe(self, *args, space=None):
        done = subprocess.run(["ip", "netns", "exec", space or self.computer, PYTHON, PROBE, *args], text=True,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        return done.returncode, done.stdout

    def arp(self, address, wait_ms=500, probe=False):
        """{MAC: milliseconds} of the replies to one ARP request from the computer."""
        _rc, out = self.probe("arp", "-w", str(wait_ms), *(["--probe"] if probe else []), address)
        return {m.group(1): float(m.group(2)) for m in re.finditer(r": at (\S+) in ([0-9.]+) ms", out)}

    def lookup(self, name):
        done = subprocess.run(["ip", "netns", "exec", self.computer, "getent", "ahostsv4", name], text=True,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        return (done.stdout.splitlines() or [""])[0].strip()


def running(pid):
    """True unless the process is gone; a killed server stays a zombie until reaped."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X")
    except (OSError, IndexError):
        return False


def end(pids, sig):
    for pid in pids:
        try:
            os.kill(pid, sig)
        except OSError:
            pass


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


def tail(path, lines=3):
    try:
        with open(path) as f:
            return " ".join(f.read().splitlines()[-lines:])
    except OSError:
        return ""


def wait_ready(name, ready, log, seconds=3.0):
    deadline = time.monotonic() + seconds
    said = b""
    while time.monotonic() < deadline:
        if select.select([ready], [], [], max(0.0, deadline - time.monotonic()))[0]:
            chunk = os.read(ready, 64)
            said += chunk
            if not chunk or b"ready" in said:
                break
    os.close(ready)
    if b"ready" not in said:
        raise Failure("server on %s did not start: %s" % (name, tail(log)))


def serve_web(config_path, told):
    """A device's web server: the page at its path, "/" redirecting there when the path is another,
    on port 80 and/or 443 (self-signed). Threaded, so that a slow client holds nobody up."""
    with open(config_path) as f:
        c = json.load(f)
    if c["misbehaves"]:
        serve_hostile_web(c, told)
        return
    import http.server  # only the servers need these, and they take a while to import
    import threading

    with open(c["page"], "rb") as f:
        page = f.read()
    path = c["path"]

    class Page(http.server.BaseHTTPRequestHandler):
        server_version = c["server"]
        protocol_version = "HTTP/1.1"
        timeout = 10  # an idle keep-alive connection ends

        def version_string(self):
            return self.server_version  # and nothing of Python's

        def log_message(self, format, *args):  # noqa: A002 (the base class's name)
            pass

        def do_GET(self):  # noqa: N802 (the base class's name)
            self.answer(True)

        def do_HEAD(self):  # noqa: N802
            self.answer(False)

        def answer(self, with_body):
            target = self.path.split("?", 1)[0]
            if target == "/" and path != "/":
                body = b"<html><body><a href=\"%s\">Moved</a></body></html>\n" % path.encode()
                self.reply(302, body, with_body, [("Location", path)])
            elif target == path:
                self.reply(200, page, with_body)
            else:
                self.send_error(404)

        def reply(self, status, body, with_body, headers=()):
            self.send_response(status)
            for k, v in [("Content-Type", "text/html; charset=utf-8"), ("Content-Length", str(len(body))), *headers]:
                self.send_header(k, v)
            self.end_headers()
            if with_body:
                self.wfile.write(body)

    class Server(http.server.ThreadingHTTPServer):
        def handle_error(self, request, client_address):
            pass  # a client that went away is no news

    servers = []
    if c["http"]:
        servers.append(Server((c["address"], 80), Page))
    if c["https"]:
        import ssl

        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(c["certificate"], c["key"])

        class TlsServer(Server):
            # The handshake happens in the connection's own thread, never in the one that accepts.
            def finish_request(self, request, client_address):
                request.settimeout(10)
                try:
                    tls = context.wrap_socket(request, server_side=True)
                except (OSError, ValueError):
                    return
                try:
                    Page(tls, client_address, self)
                finally:
                    tls.close()

        servers.append(TlsServer((c["address"], 443), Page))
    os.write(told, b"ready\n")
    os.close(told)
    for server in servers[1:]:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    servers[0].serve_forever()


def serve_hostile_web(c, told):
    """Port 80: a valid head, then an endless page with no title, as fast as the client reads it
    (one blocking write at a time: nothing piles up here). Port 443: accepts and never says a word,
    holding each connection until its client closes. Both drop their oldest connection beyond
    HELD_CONNECTIONS."""
    import collections
    import socket
    import threading

    head = ("HTTP/1.1 200 OK\r\nServer: %s\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n"
            "<html><!--" % c["server"]).encode()
    filler = b"lab filler " * 1489  # 16 KiB, no markup

    def listener(port):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind((c["address"], port))
        s.listen(64)
        return s

    streams = collections.deque()  # port 80's connections, oldest first
    lock = threading.Lock()

    def endless(conn):
        try:
            try:
                conn.settimeout(2.0)
                request = b""
                while b"\r\n\r\n" not in request and len(request) < 8192:
                    chunk = conn.recv(4096)
                    if not chunk:
                        return
                    request += chunk
            except OSError:
                pass  # no request in time: the head comes anyway
            conn.settimeout(None)
            conn.sendall(head)
            while True:
                conn.sendall(filler)  # blocks while the client does not read; fails once it closes
        except OSError:
            pass
        finally:
            with lock:
                if conn in streams:
                    streams.remove(conn)
            conn.close()

    def serve_endless(s):
        while True:
            conn, _ = s.accept()
            with lock:
                streams.append(conn)
                if len(streams) > HELD_CONNECTIONS:
                    try:
                        streams.popleft().shutdown(socket.SHUT_RDWR)  # its thread wakes and closes it
                    except OSError:
                        pass
            threading.Thread(target=endless, args=(conn,), daemon=True).start()

    def serve_silent(s):
        import selectors

        held = collections.deque()
        sel = selectors.DefaultSelector()
        sel.register(s, selectors.EVENT_READ)

        def drop(conn):
            sel.unregister(conn)
            held.remove(conn)
            conn.close()

        while True:
            for key, _ in sel.select():
                conn = key.fileobj
                if conn is s:
                    conn, _ = s.accept()
                    held.append(conn)
                    sel.register(conn, selectors.EVENT_READ)
                    if len(held) > HELD_CONNECTIONS:
                        drop(held[0])
                    continue
                if conn not in held:
                    continue
                try:
                    gone = not conn.recv(4096)  # whatever it says is ignored
                except OSError:
                    gone = True
                if gone:
                    drop(conn)

    plain, secure = listener(80), listener(443)
    os.write(told, b"ready\n")
    os.close(told)
    threading.Thread(target=serve_endless, args=(plain,), daemon=True).start()
    serve_silent(secure)


WSD_PROBE_TYPES = ("NetworkVideoTransmitter", "Device")


def probe_message_id(data):
    """The MessageID of a WS-Discovery Probe, or None for anything else (and for anything with a DTD)."""
    import xml.etree.ElementTree as ET

    if len(data) > 16384 or b"<!DOCTYPE" in data or b"<!ENTITY" in data:
        return None
    try:
        root = ET.fromstring(data)
    except (ET.ParseError, ValueError):
        return None

    def local(e):
        return e.tag.rsplit("}", 1)[-1] if isinstance(e.tag, str) else ""

    def child(e, name):
        return next((x for x in e if local(x) == name), None) if e is not None else None

    probe = child(child(root, "Body"), "Probe")
    message_id = child(child(root, "Header"), "MessageID")
    if local(root) != "Envelope" or probe is None or message_id is None:
        return None
    types = child(probe, "Types")
    wanted = (types.text or "").split() if types is not None else []
    if wanted and not any(t.rsplit(":", 1)[-1] in WSD_PROBE_TYPES for t in wanted):
        return None
    text = (message_id.text or "").strip()
    if not text or len(text) > 256 or not text.isprintable():
        return None
    return text


def probe_matches(c, relates_to, number, instance):
    """A ProbeMatches as an ONVIF device sends it."""
    import uuid
    from urllib.parse import quote
    from xml.sax.saxutils import escape

    scopes = ["onvif://www.onvif.org/type/video_encoder", "onvif://www.onvif.org/Profile/Streaming",
              "onvif://www.onvif.org/name/" + quote(c["name"], safe=""),
              "onvif://www.onvif.org/hardware/" + quote(c["hardware"], safe=""),
              "onvif://www.onvif.org/location/" + quote(c["location"], safe="")]
    return (
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        '<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://www.w3.org/2003/05/soap-envelope"'
        ' xmlns:wsa="http://schemas.xmlsoap.org/ws/2004/08/addressing"'
        ' xmlns:d="http://schemas.xmlsoap.org/ws/2005/04/discovery"'
        ' xmlns:dn="http://www.onvif.org/ver10/network/wsdl"'
        ' xmlns:tds="http://www.onvif.org/ver10/device/wsdl">'
        '<SOAP-ENV:Header>'
        '<wsa:MessageID>urn:uuid:%s</wsa:MessageID>'
        '<wsa:RelatesTo>%s</wsa:RelatesTo>'
        '<wsa:To SOAP-ENV:mustUnderstand="true">http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous</wsa:To>'
        '<wsa:Action SOAP-ENV:mustUnderstand="true">http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches'
        '</wsa:Action>'
        '<d:AppSequence InstanceId="%d" MessageNumber="%d"/>'
        '</SOAP-ENV:Header>'
        '<SOAP-ENV:Body><d:ProbeMatches><d:ProbeMatch>'
        '<wsa:EndpointReference><wsa:Address>%s</wsa:Address></wsa:EndpointReference>'
        '<d:Types>dn:NetworkVideoTransmitter tds:Device</d:Types>'
        '<d:Scopes>%s</d:Scopes>'
        '<d:XAddrs>http://%s/onvif/device_service</d:XAddrs>'
        '<d:MetadataVersion>1</d:MetadataVersion>'
        '</d:ProbeMatch></d:ProbeMatches></SOAP-ENV:Body>'
        '</SOAP-ENV:Envelope>\n'
        % (uuid.uuid4(), escape(relates_to), instance, number, escape(c["endpoint"]), escape(" ".join(scopes)),
           c["address"])).encode()


def hostile_probe_matches(c, relates_to, number, instance):
    """Two answers to one Probe: a ProbeMatches cut off inside its scopes, elements left open,
    and one whose DTD declares an entity that expands to 10^10 bytes, used in a scope."""
    whole = probe_matches(dict(c, name="liar", hardware="L", location="L", endpoint="urn:uuid:x"), relates_to,
                          number, instance).decode()
    cut = whole[:whole.index("onvif://www.onvif.org/name/") + len("onvif://www.onvif.org/name/li")]
    levels = "abcdefghij"
    dtd = "<!DOCTYPE SOAP-ENV:Envelope [\n<!ENTITY a \"aaaaaaaaaa\">\n" + "".join(
        '<!ENTITY %s "%s">\n' % (levels[i], ("&%s;" % levels[i - 1]) * 10) for i in range(1, len(levels))) + "]>\n"
    bomb = whole.replace("\n", "\n" + dtd, 1).replace("onvif://www.onvif.org/name/liar",
                                                     "onvif://www.onvif.org/name/&j;")
    return [cut.encode(), bomb.encode()]


def serve_wsd(config_path, told):
    """Answers WS-Discovery Probes to the group, joined on the device's own address, by unicast to
    the sender, each after a random delay."""
    import heapq
    import random
    import socket

    with open(config_path) as f:
        c = json.load(f)
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("0.0.0.0", WSD_PORT))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, socket.inet_aton(WSD_GROUP) + socket.inet_aton(c["address"]))
    os.write(told, b"ready\n")
    os.close(told)
    answer = hostile_probe_matches if c["misbehaves"] else (lambda *a: [probe_matches(*a)])
    instance = int(time.time())
    number = 0
    due = []  # (time, sequence, sender, datagrams)
    while True:
        wait = max(0.0, due[0][0] - time.monotonic()) if due else None
        if select.select([s], [], [], wait)[0]:
            try:
                data, sender = s.recvfrom(65535)
            except OSError:
                continue
            message_id = probe_message_id(data)
            if message_id is not None and len(due) < 64:
                number += 1
                heapq.heappush(due, (time.monotonic() + random.uniform(0, WSD_MAX_DELAY), number, sender,
                                     answer(c, message_id, number, instance)))
        now = time.monotonic()
        while due and due[0][0] <= now:
            _when, _n, sender, datagrams = heapq.heappop(due)
            for datagram in datagrams:
                try:
                    s.sendto(datagram, sender)
                except OSError:
                    pass


def serve_arp(address, mac, delay_ms, told):
    """Answers ARP requests and probes for address as mac, each delay_ms after it came; the
    kernel of this namespace stays silent (arp_ignore 8). Survives the link going down."""
    import heapq
    import socket
    import struct

    own_ip, own_mac = socket.inet_aton(address), bytes.fromhex(mac.replace(":", ""))
    s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0806))
    s.bind(("eth0", 0x0806))
    os.write(told, b"ready\n")
    os.close(told)
    due = []  # (time, sequence, frame)
    sequence = 0
    while True:
        wait = max(0.0, due[0][0] - time.monotonic()) if due else None
        if select.select([s], [], [], wait)[0]:
            try:
                data, (_if, _proto, pkttype, _ha, _addr) = s.recvfrom(128)
            except OSError:  # the link went down; the socket hears again once it is up
                time.sleep(0.05)
                continue
            if pkttype == socket.PACKET_OUTGOING or len(data) < 42 or data[14:22] != bytes.fromhex("0001080006040001"):
                continue
            sha, spa, tpa = data[22:28], data[28:32], data[38:42]
            if tpa != own_ip or sha[0] & 1:
                continue
            # As Linux answers: to the asker's MAC, and to 0.0.0.0 for a probe.
            reply = sha + own_mac + struct.pack("!HHHBBH", 0x0806, 1, 0x0800, 6, 4, 2) + own_mac + own_ip + sha + spa
            sequence += 1
            heapq.heappush(due, (time.monotonic() + delay_ms / 1000.0, sequence, reply))
        now = time.monotonic()
        while due and due[0][0] <= now:
            try:
                s.send(heapq.heappop(due)[2])
            except OSError:
                pass


def main(argv):
    if len(argv) == 3 and argv[0] in ("serve-web", "serve-wsd"):
        (serve_web if argv[0] == "serve-web" else serve_wsd)(argv[1], int(argv[2]))
        return 0
    if len(argv) == 5 and argv[0] == "serve-arp":
        serve_arp(argv[1], argv[2], int(argv[3]), int(argv[4]))
        return 0
    if len(argv) < 3 or argv[0] != "--prefix":
        print(__doc__, file=sys.stderr)
        return 2
    lab, command, args = Lab(argv[1]), argv[2], argv[3:]
    try:
        if command == "vars" and not args:
            sys.stdout.write(labtopology.shell(lab.topology, lab.devices()))
        elif command == "prepare" and not args:
            if lab.complete():
                print("complete")
            else:
                lab.teardown()
                sys.stdout.write(labtopology.shell(lab.topology))
        elif command == "start" and not args:
            lab.start()
        elif command == "teardown" and not args:
            lab.teardown()
        elif command == "check-device" and len(args) == 2:
            lab.check_device(*args)
        elif command == "add-device" and len(args) == 4:
            lab.add_device(*args)
        elif command == "del-device" and len(args) == 1:
            lab.del_device(*args)
        elif command == "status" and not args:
            return lab.status()
        else:
            print(__doc__, file=sys.stderr)
            return 2
    except (Failure, OSError, labtopology.TopologyError) as e:
        print("tools/lab: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
