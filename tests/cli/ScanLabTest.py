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

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import labtest  # noqa: E402

TOPOLOGY = labtest.TOPOLOGY
lab = labtest.Lab("vtscan", capture=False)
report = labtest.Report()
check = report.compare


def rows(text):
    """The sweep's JSON as a sorted list of (ip, mac, description, maker, duplicate): devices that
    share an address are each a row of their own."""
    return sorted((d["ip"], d["mac"], d["description"], d["maker"], d["duplicate"]) for d in json.loads(text))


def scan(scanner, *args, verbose=False):
    """A sweep with a cold neighbour cache; with verbose, also its first stderr line."""
    lab("exec", "ip", "neigh", "flush", "all")  # nothing the kernel heard earlier can help
    result = lab("exec", scanner, "--format", "json", *(["-v"] if verbose else []), *args, capture=True)
    return (rows(result.stdout), result.stderr.splitlines()[0] if result.stderr else "") if verbose else \
        rows(result.stdout)


def scan_warm(scanner, *args):
    """A sweep that finds the computer's neighbour cache as the last one left it; also its duration."""
    began = time.monotonic()
    result = lab("exec", scanner, "--format", "json", *args, capture=True)
    took = time.monotonic() - began
    return rows(result.stdout), took


def engine_rows(keep=lambda d: True, router=True):
    """What a sweep that asks every device itself lists: each device kept a row of its own, marked
    duplicate where more than one answers at its address; the router's LAN leg (locally
    administered: no registrant)."""
    expected = []
    for address, group in TOPOLOGY.address_groups().items():
        kept = [d for d in group if keep(d)]
        expected += [(address, d["mac"], d["expect"], d["maker"], len(kept) > 1) for d in kept]
    if router:
        expected.append((TOPOLOGY.router["lan"]["address"], TOPOLOGY.router["lan"]["mac"], "", False, False))
    return sorted(expected)


def own_row():
    pc = TOPOLOGY.computer["eth0"]
    return pc["address"], pc["mac"], "", False, False


def main():
    scanner = sys.argv[1]
    methods = sys.argv[2:] or ["ping", "arp"]
    start = TOPOLOGY.first_address
    own = own_row()

    def others(got):
        return [r for r in got if r[0] != own[0]]

    try:
        lab("up")
        for method in methods:
            # Only the computer's subnet: a device on a subnet of its own is never asked. As root the
            # process asks every device on a packet socket of its own, so each of the devices that share
            # an address is a row (in a ping sweep, after the echo answer), and a late one is heard.
            got, said = scan(scanner, "--method", method, "--pace", "2", start, verbose=True)
            check("%s sweep of the /24 lists exactly the lab, each device at a shared address a duplicate row" % method,
                  others(got), engine_rows(lambda d: not d["ignores_ping"] or method == "arp"))
            check("%s sweep: -v tells the process's own packet socket" % method, said,
                  "vantrel-scan: ARP: packet socket on eth0 (this process holds CAP_NET_RAW)")
            check("%s sweep lists the computer itself with its own MAC" % method, [r for r in got if r[0] == own[0]],
                  [own])

        # The table marks each row of a shared address and tells under the list how many answer there.
        table = lab("exec", scanner, "--method", "arp", "--pace", "0", start, capture=True).stdout.splitlines()
        shared = {a: len(g) for a, g in TOPOLOGY.address_groups().items() if len(g) > 1}
        check("the table marks the rows of a shared address with * and adds a note for each such address",
              ([line.split()[0] for line in table[1:] if line.split()[0].endswith("*") and not line.startswith("* ")],
               [line for line in table if line.startswith("* ")]),
              ([a + "*" for a, n in shared.items() for _ in range(n)],
               ["* %d devices answer at %s" % (n, a) for a, n in shared.items()]))

        # Devices unplugged between two ARP sweeps, one of them sharing its address: the second sweep,
        # right away, lists only the devices that answer it, and every one of them: the other device at
        # the shared address (no longer a duplicate), and also one that takes in the kernel path's
        # datagrams without a word (only ARP tells it is there).
        unplugged = [d for d in TOPOLOGY.devices if d["name"] in ("visorn", "brakka")]
        unplugged += [g[0] for g in TOPOLOGY.address_groups().values() if len(g) > 1]
        lab("exec", "ip", "neigh", "flush", "all")
        first, _ = scan_warm(scanner, "--method", "arp", "--pace", "2", start)
        check("first ARP sweep lists the devices about to be unplugged", others(first), engine_rows())
        quiet_udp = subprocess.Popen(lab.command("devexec", "mam", "/usr/bin/python3", "-c",
                                                 "import socket, time\n"
                                                 "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                                                 "s.bind(('0.0.0.0', 9))\n"
                                                 "time.sleep(300)\n"))
        try:
            for d in unplugged:
                lab("unplug", d["name"])
            second, took = scan_warm(scanner, "--method", "arp", "--pace", "2", start)
            print("      the ARP sweep right after the unplugging took %.1f s" % took)
            check("an ARP sweep right after %s went away lists only the devices still there" %
                  ", ".join(d["name"] for d in unplugged), others(second),
                  engine_rows(lambda d: d not in unplugged))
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
              sorted((a, "", "", False, False) for a in (TOPOLOGY.router["wan"]["address"], far)))
        check("nothing answers where the router declares the net unreachable",
              scan(scanner, "--method", "ping", "--pace", "2", "--count", "5", TOPOLOGY.unreachable_address), [])

        # New devices since an earlier run.
        with tempfile.NamedTemporaryFile("w+", suffix=".json") as earlier:
            lab("exec", "ip", "neigh", "flush", "all")
            earlier.write(lab("exec", scanner, "--format", "json", "--pace", "2", start, capture=True).stdout)
            earlier.flush()
            newcam = TOPOLOGY.free_address(50)
            lab("add-device", "newcam", newcam, "0A:C5:D2:E1:00:50")
            check("--new-since reports exactly the added device",
                  scan(scanner, "--pace", "2", "--new-since", earlier.name, start),
                  [(newcam, "0A:C5:D2:E1:00:50", "** Sendora **", True, False)])
    finally:
        lab.down()
    return report.code()


if __name__ == "__main__":
    labtest.run(main)
