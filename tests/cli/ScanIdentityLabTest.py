#!/usr/bin/env python3
"""What the lab's devices say about themselves, through vantrel-scan, in a lab of the test's own.

Every sweep runs on the lab's installer's computer (tools/lab exec), never in
the host namespace. Needs root; exits 77 (skipped) otherwise.
usage: ScanIdentityLabTest.py VANTREL_SCAN
"""
import csv
import io
import json
import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import labtest  # noqa: E402

TOPOLOGY = labtest.TOPOLOGY
NOBODY = labtest.NOBODY
FIELDS = labtest.SWEEP_IDENTITY_FIELDS
TIMING = re.compile(r"^vantrel-scan: sweep answered in (\d+) ms; identity: (last answer (\d+) ms (after|before) it|"
                    r"none|off)$", re.M)
# Everything a device tells arrives within this long of the sweep's last answer.
BUDGET_MS = 2000
# What a loaded machine may add to a deadline timer's firing, and to the program's start and end.
SLACK_MS = 300
lab = labtest.Lab("vtident", capture=False)
report = labtest.Report()
check = report.compare


def sweep(scanner, *args, who=()):
    """The listed identities by (ip, mac), the -v timing line's figures, and the wall time in ms."""
    lab("exec", "ip", "neigh", "flush", "all")
    began = time.monotonic()
    result = lab("exec", *who, scanner, "-v", "--format", "json", "--pace", "2", *args, TOPOLOGY.first_address,
                 capture=True)
    wall = (time.monotonic() - began) * 1000
    listed = {(d["ip"], d["mac"]): {f: d[f] for f in FIELDS} for d in json.loads(result.stdout)}
    timing = TIMING.search(result.stderr)
    if not timing:
        raise SystemExit("no timing line from -v: %r" % result.stderr)
    return listed, timing, wall


def main():
    scanner = sys.argv[1]
    liar = next(d for d in TOPOLOGY.local_devices if TOPOLOGY.misbehaves(d))
    # nobody runs a copy: the build may lie where nobody cannot go.
    copies = labtest.ReachableCopies()
    try:
        nobodys = copies.copy(scanner, "bin/vantrel-scan")
        lab("up")
        for method, who, label in (("arp", (), "ARP as root"), ("ping", (), "ping as root"),
                                   ("ping", NOBODY, "ping as nobody")):
            listed, timing, wall = sweep(nobodys if who else scanner, "--method", method, who=who)
            # Without the link-layer engine (nobody, no helper) the kernel keeps one MAC of a shared
            # address: either device of it may be the one listed.
            shared = {a for a, g in TOPOLOGY.address_groups().items() if len(g) > 1}
            wanted = labtest.sweep_identity(method, listed)
            if who:
                wanted = {k: v for k, v in wanted.items() if k[0] not in shared or k in listed}
            check("%s: every device's name, model, title, Server, DNS name and ONVIF endpoint as the lab has them"
                  % label, listed, wanted)
            after = int(timing.group(3) or 0) * (1 if timing.group(4) == "after" else -1)
            check("%s: the last identity answer within %d ms of the sweep's last answer" % (label, BUDGET_MS),
                  (timing.group(3) is not None, after <= BUDGET_MS + SLACK_MS), (True, True))
            # liar holds its connections open and sends an endless page: it costs its budget, no more.
            check("%s: the list comes at most the budget after the sweep, %s's hostility included"
                  % (label, liar["name"]), wall <= int(timing.group(1)) + BUDGET_MS + 1000, True)
            print("      %s: sweep %s ms, last identity %+d ms, wall %.0f ms" % (label, timing.group(1), after, wall))

        listed, timing, _ = sweep(scanner, "--method", "arp", "--no-identity")
        check("--no-identity asks nothing and lists every field empty",
              (timing.group(2), {f for fields in listed.values() for f in fields.values()}), ("off", {""}))

        # The other formats carry the same: CSV columns after the earlier ones, the table's Device column.
        nvr = next(d for d in TOPOLOGY.onvif_devices() if TOPOLOGY.web_title(d) and d in TOPOLOGY.local_devices)
        text = lab("exec", scanner, "--format", "csv", "--method", "arp", TOPOLOGY.first_address, capture=True).stdout
        table = list(csv.DictReader(io.StringIO(text)))
        check("CSV has the identity columns, filled for an ONVIF device",
              [{f: r[f] for f in FIELDS} for r in table if r["ip"] == nvr["ip"]],
              [labtest.sweep_identity("arp", {})[(nvr["ip"], nvr["mac"])]])
        lines = lab("exec", scanner, "--method", "arp", TOPOLOGY.first_address, capture=True).stdout.splitlines()
        shown = "%s (%s)" % (TOPOLOGY.onvif_name(nvr), TOPOLOGY.onvif_hardware(nvr))
        check("the table's last column is Device, with the ONVIF name and hardware",
              (lines[0].split()[-1], [line.endswith(shown) for line in lines if line.startswith(nvr["ip"] + " ")]),
              ("Device", [True]))
    finally:
        lab.down()
        copies.close()
    return report.code()


if __name__ == "__main__":
    labtest.run(main)
