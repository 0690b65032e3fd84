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
            print("  %s  %s" % ("ok  " if good else "FAIL", text if good or bad is None else bad))
            if not good:
                fails.append(text)

        t = lab.topology
        devices = lab.devices()
        print("lab %s:" % lab.prefix)
        print("namespaces:")
        for name in [m["namespace"] for m in t.infrastructure] + [d["name"] for d in devices]:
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

        wsd = [d for d in devices if lab.answers_wsd(d)]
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
            print("lab %s: %d check(s) failed" % (lab.prefix, len(fails)))
            return 1
        print("lab %s is complete" % lab.prefix)
        return 0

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
