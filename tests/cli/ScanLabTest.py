#!/usr/bin/env python3
"""End-to-end sweeps through vantrel-scan in a lab of the test's own.

Every sweep runs on the lab's installer's computer (tools/lab exec), never in
the host namespace. Needs root; exits 77 (skipped) otherwise.
usage: scan_lab_test.py VANTREL_SCAN [METHOD...]
"""
import json
import os
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
LAB = os.path.join(ROOT, "tools", "lab")
sys.path.insert(0, os.path.join(ROOT, "tools"))
import labtopology  # noqa: E402

PREFIX = "vtscan%d" % os.getpid()
TOPOLOGY = labtopology.load()
failures = []


def lab(*args, check=True, capture=False):
    return subprocess.run([LAB, "--prefix", PREFIX, *args], check=check, text=True,
                          stdout=subprocess.PIPE if capture else None)


def scan(scanner, *args):
    lab("exec", "ip", "neigh", "flush", "all")  # no warm cache: every answer is a real probe
    result = lab("exec", scanner, "--format", "json", *args, capture=True)
    return {d["ip"]: (d["mac"], d["description"], d["maker"]) for d in json.loads(result.stdout)}


def scan_warm(scanner, *args):
    """A sweep that finds the computer's neighbour cache as the last one left it; also its duration."""
    began = time.monotonic()
    result = lab("exec", scanner, "--format", "json", *args, capture=True)
    took = time.monotonic() - began
    return {d["ip"]: (d["mac"], d["description"], d["maker"]) for d in json.loads(result.stdout)}, took


def row(d):
    return d["mac"], d["expect"], d["maker"]


def check(what, got, expected):
    """expected: {address: set of rows}, any one of them (devices sharing an address: the
    computer's neighbour table holds one of them)."""
    if got.keys() == expected.keys() and all(got[ip] in rows for ip, rows in expected.items()):
        print("ok    " + what)
    else:
        failures.append(what)
        print("FAIL  %s\n      got      %s\n      expected %s" % (what, sorted(got.items()), sorted(expected.items())))


def main():
    if os.geteuid() != 0:
        print("SKIP: lab tests need root")
        return 77
    scanner = sys.argv[1]
    methods = sys.argv[2:] or ["ping", "arp"]
    pc, router, start = TOPOLOGY.computer["eth0"], TOPOLOGY.router, TOPOLOGY.first_address
    try:
        lab("up")
        for method in methods:
            # Only the computer's subnet: a device on a subnet of its own is never asked.
            expected = TOPOLOGY.expected_rows(row, lambda d: not d["ignores_ping"] or method == "arp")
            # Locally administered: no registrant. The computer finds itself too.
            expected[router["lan"]["address"]] = {(router["lan"]["mac"], "", False)}
            expected[pc["address"]] = {(pc["mac"], "", False)}
            check("%s sweep of the /24 lists exactly the lab" % method,
                  scan(scanner, "--method", method, "--pace", "2", start), expected)

        # Two devices unplugged between two ARP sweeps: the kernel still holds
        # their entries (REACHABLE), yet the second sweep must list only the
        # devices that answer it, and every one of them, also one that takes in
        # the sweep's datagrams without a word (only ARP tells it is there).
        expected = TOPOLOGY.expected_rows(row)
        expected[router["lan"]["address"]] = {(router["lan"]["mac"], "", False)}
        expected[pc["address"]] = {(pc["mac"], "", False)}
        unplugged = [d for d in TOPOLOGY.devices if d["name"] in ("visorn", "brakka")]
        lab("exec", "ip", "neigh", "flush", "all")
        first, _ = scan_warm(scanner, "--method", "arp", "--pace", "2", start)
        check("first ARP sweep lists the devices about to be unplugged", first, expected)
        quiet_udp = subprocess.Popen([LAB, "--prefix", PREFIX, "devexec", "mam", "/usr/bin/python3", "-c",
                                      "import socket, time\n"
                                      "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                                      "s.bind(('0.0.0.0', 9))\n"
                                      "time.sleep(300)\n"])
        try:
            for d in unplugged:
                lab("unplug", d["name"])
            time.sleep(1)
            second, took = scan_warm(scanner, "--method", "arp", "--pace", "2", start)
            print("      the ARP sweep after the unplugging took %.1f s" % took)
            check("an ARP sweep right after two devices went away lists only the devices still there", second,
                  {ip: row for ip, row in expected.items() if ip not in {d["ip"] for d in unplugged}})
        finally:
            quiet_udp.kill()
            quiet_udp.wait()
            for d in unplugged:
                lab("plug", d["name"], check=False)

        # Beyond the router: answers without a MAC, each its own row; the router's
        # "unreachable" for the silent addresses is no answer.
        far = TOPOLOGY.far["eth0"]["address"]
        check("ping sweep of the routed subnet",
              scan(scanner, "--method", "ping", "--pace", "2", "--count", "20", str(next(TOPOLOGY.far_subnet.hosts()))),
              {router["wan"]["address"]: {("", "", False)}, far: {("", "", False)}})
        check("nothing answers where the router declares the net unreachable",
              scan(scanner, "--method", "ping", "--pace", "2", "--count", "5", TOPOLOGY.unreachable_address), {})

        # New devices since an earlier run.
        with tempfile.NamedTemporaryFile("w+", suffix=".json") as earlier:
            lab("exec", "ip", "neigh", "flush", "all")
            first = lab("exec", scanner, "--format", "json", "--pace", "2", start, capture=True).stdout
            earlier.write(first)
            earlier.flush()
            newcam = str(TOPOLOGY.subnet.network_address + 50)  # on the subnet, no machine of the topology
            lab("add-device", "newcam", newcam, "0A:C5:D2:E1:00:50")
            new = scan(scanner, "--pace", "2", "--new-since", earlier.name, start)
            # A device known by its MAC: where devices share an address, the earlier sweep saw
            # one of them, and this one may see the other, which is new then too.
            seen = {d["mac"] for d in json.loads(first)}
            for address, group in TOPOLOGY.address_groups().items():
                other = {row(d) for d in group if d["mac"] not in seen}
                if len(group) > 1 and new.get(address) in other:
                    print("      %s: the other device at this address counts as new too" % address)
                    del new[address]
            check("--new-since reports exactly the added device", new,
                  {newcam: {("0A:C5:D2:E1:00:50", "** Sendora **", True)}})
    finally:
        lab("down", check=False)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
