#!/usr/bin/env python3
"""vantrel-scan sweeping ranges beyond one /24, on the installer's computer of a lab of the test's
own with its camera VLAN (a /16 holding a few hundred devices, tools/lab up --vlan):

- the whole /16 at --rate 5000, as root (its own packet socket) and as nobody (through a copy of
  the ARP helper that holds CAP_NET_RAW): every device of the VLAN, each with its MAC and maker;
  every address of the /16 asked once, the computer's own never;
- a comma list of CIDR blocks, a start-end range and the lab's own /24 at the default rate: exactly
  the devices in it (a block's first and last address are not among its hosts; in a start-end range
  and in a /16 they are), never more than 500 requests in any one second (counted on the computer's
  eth0 on the kernel's timestamps);
- one address written as a range (A/32, A-A): that address only;
- ranges written wrongly: the usage exit code, one line, nothing swept;
- SIGINT in the middle of a range sweep through the helper: the devices found until then, the
  interrupted exit code, and no helper left behind.

Every run goes through tools/lab exec, never in the host namespace. Costs about 40 s, most of it
the two /16 sweeps. Needs root and a file system that keeps file capabilities; exits 77 (skipped)
otherwise.
usage: ScanRangeLabTest.py VANTREL_SCAN VANTREL_ARP_HELPER
"""
import ipaddress
import json
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import labtest  # noqa: E402

TOPOLOGY = labtest.TOPOLOGY
VLAN = TOPOLOGY.vlan
NOBODY = labtest.NOBODY
USAGE, INTERRUPTED = 2, 128 + signal.SIGINT
HELPER = "vantrel-arp-helper"
lab = labtest.Lab("vtrange", timeout=120, vlan=True)
report = labtest.Report()
check = report.check

# The computer's own addresses: never asked on the cable; listed or not, at its own MAC.
OWN = {(TOPOLOGY.computer["eth0"]["address"], TOPOLOGY.computer["eth0"]["mac"]),
       (VLAN.computer_address, TOPOLOGY.computer["eth0"]["mac"])}


def hosts(text):
    """The addresses of one range as vantrel-scan reads it: a CIDR block means its hosts, A-B every
    address from A to B."""
    if "/" in text:
        return set(ipaddress.ip_network(text).hosts())
    first, _, last = text.partition("-")
    first, last = ipaddress.ip_address(first), ipaddress.ip_address(last or first)
    return {ipaddress.ip_address(a) for a in range(int(first), int(last) + 1)}


def expected_rows(ranges):
    """(ip, MAC, description, maker) of every device in the ranges: the VLAN's and those of the
    computer's subnet (each device of a shared address with its own MAC), and the router."""
    inside = set().union(*(hosts(r) for r in ranges))
    devices = [d for d in VLAN.devices + TOPOLOGY.local_devices if ipaddress.ip_address(d["ip"]) in inside]
    rows = {(d["ip"], d["mac"], d["expect"], d["maker"]) for d in devices}
    router = TOPOLOGY.router["lan"]
    if ipaddress.ip_address(router["address"]) in inside:
        rows.add((router["address"], router["mac"], "", False))
    return rows


def default_dispositions():
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    signal.signal(signal.SIGTERM, signal.SIG_DFL)


def rows_of(output):
    try:
        return {(d["ip"], d["mac"], d["description"], d["maker"]) for d in json.loads(output)}
    except (ValueError, TypeError, KeyError):
        return None


def sweep(command, timeout=60, frames=None):
    """(exit code, rows or None, stderr lines, seconds) of a JSON sweep on the computer; frames: a
    list that gets what the computer sent (labtest.FrameCount's result)."""
    lab("exec", "ip", "neigh", "flush", "all")
    began = time.monotonic()
    try:
        with labtest.FrameCount(lab.command("exec")) as counter:
            done = lab("exec", *command, "--format", "json", check=False, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None, None, ["no end within %d s" % timeout], timeout
    if frames is not None:
        frames.append(counter.result)
    rows, errors = rows_of(done.stdout), done.stderr.splitlines()
    if rows is not None and not in_address_order(done.stdout):
        rows, errors = None, errors + ["the list is not in address order (10.94.0.9 before 10.94.1.5)"]
    return done.returncode, rows, errors, time.monotonic() - began


def in_address_order(output):
    addresses = [ipaddress.ip_address(d["ip"]) for d in json.loads(output) if d["ip"]]
    return addresses == sorted(addresses)


def check_asked(what, frames, targets, most=None):
    """The sweep's broadcast requests: every one of targets (a count) asked once, the computer's
    own addresses never, and with most, never more than most in any one second (a frame the
    kernel's clock puts a little late may crowd one more into a second: 1 % is allowed)."""
    f = frames[0] if frames else {}
    check("%s: all %d addresses asked, each once, the computer's own never" % (what, targets),
          f.get("lost") == 0 and f.get("targets") == targets and f.get("repeated") == 0 and f.get("own") == 0, f)
    if most is not None:
        check("%s: at most %d requests in any one second (%s)" % (what, most, f.get("sliding")),
              f.get("lost") == 0 and 0 < f.get("sliding", 0) <= most * 1.01, f)


def check_found(what, got, wanted):
    """Exactly wanted, beside the computer's own rows, and exit 0."""
    rc, listed, errors, took = got
    extra = listed - wanted if listed is not None else set()
    extra = {r for r in extra if (r[0], r[1]) not in OWN}
    missing = wanted - listed if listed is not None else wanted
    check("%s (%.1f s)" % (what, took), rc == 0 and listed is not None and not extra and not missing,
          "exit %d\n      missing  %s\n      extra    %s\n      stderr   %s"
          % (rc, sorted(missing)[:10], sorted(extra)[:10], errors[-3:]))


def interrupted(command, helper):
    """SIGINT some seconds into a /16 sweep at the default rate, which would take over two minutes."""
    lab("exec", "ip", "neigh", "flush", "all")
    process = subprocess.Popen(lab.command("exec", *command, "--format", "json", str(VLAN.network)),
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               preexec_fn=default_dispositions)
    # Some 2,500 of 65,534 addresses asked after the start, in a shuffled order: about ten devices
    # have answered (none, once in some 50,000 runs).
    time.sleep(6.0)
    running = labtest.processes_of(helper)
    # tools/lab exec becomes ip netns exec, which becomes the scanner: the pid is the scanner's.
    process.send_signal(signal.SIGINT)
    try:
        out, err = process.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        process.kill()
        out, err = process.communicate()
    listed = rows_of(out)
    every = expected_rows([str(VLAN.network)])
    check("SIGINT mid-range-sweep: the helper was sweeping", bool(running), "no %s process seen" % helper)
    report.compare("SIGINT mid-range-sweep exits %d" % INTERRUPTED, process.returncode, INTERRUPTED)
    found = {r for r in listed or () if (r[0], r[1]) not in OWN}
    check("SIGINT mid-range-sweep prints the devices found until then (%d of %d)" % (len(found), len(every)),
          listed is not None and found and found <= every and len(found) < len(every), "stdout %r" % out[-300:])
    check("SIGINT mid-range-sweep says so in one line",
          len(err.strip().splitlines()) == 1 and "interrupted by SIGINT" in err, "stderr %r" % err)
    deadline = time.monotonic() + 2.0
    while labtest.processes_of(helper) and time.monotonic() < deadline:
        time.sleep(0.05)
    report.compare("SIGINT mid-range-sweep leaves no helper behind", labtest.processes_of(helper), [])


def main():
    scanner, helper = sys.argv[1], sys.argv[2]
    copies = labtest.ReachableCopies()
    try:
        scanner = copies.copy(scanner, "bin/vantrel-scan")
        capable = copies.copy(helper, HELPER)
        if subprocess.run(["setcap", "cap_net_raw+ep", capable]).returncode != 0:
            print("SKIP: this file system refuses file capabilities")
            return labtest.SKIPPED
        lab.up()
        through_helper = ["env", "VANTREL_ARP_HELPER=" + capable, *NOBODY]
        arp = [scanner, "--no-identity", "--method", "arp"]

        whole = expected_rows([str(VLAN.network)])
        frames = []
        check_found("root, %s at --rate 5000: all %d devices of the VLAN with their MACs and makers"
                    % (VLAN.network, len(whole)), sweep([*arp, "--rate", "5000", str(VLAN.network)], frames=frames),
                    whole)
        check_asked("root, %s at --rate 5000" % VLAN.network, frames, len(hosts(str(VLAN.network))) - 1, 5000)
        check_found("nobody through the helper, %s at --rate 5000 on eth0: all %d devices" % (VLAN.network, len(whole)),
                    sweep([*through_helper, *arp, "--rate", "5000", "--interface", "eth0", str(VLAN.network)]), whole)

        # Two sparse /24s of one device each, the two /24s whose only device is at their .255 or
        # .0 (outside the block's hosts), start-end ranges across those /24s' ends (their .255 and
        # the next .0 are in), the middle of a dense /24, and the lab's own subnet.
        sparse = [d["ip"] for d in VLAN.devices if sum(x["ip"].rsplit(".", 1)[0] == d["ip"].rsplit(".", 1)[0]
                                                       for x in VLAN.devices) == 1
                  and not d["ip"].endswith((".0", ".255"))]
        ranges = ["%s.0/24" % sparse[0].rsplit(".", 1)[0], "%s.0/24" % sparse[len(sparse) // 2].rsplit(".", 1)[0],
                  "10.94.37.0/24", "10.94.200.0/24", "10.94.37.250-10.94.38.5", "10.94.199.250-10.94.200.5",
                  "10.94.128.10-10.94.128.90", str(TOPOLOGY.subnet)]
        wanted = expected_rows(ranges)
        edges = {"10.94.37.255", "10.94.200.0"}
        check("the comma list holds the devices at 10.94.37.255 and 10.94.200.0 only through a start-end range",
              edges <= {r[0] for r in wanted} and not edges & {str(a) for a in hosts(ranges[2]) | hosts(ranges[3])},
              sorted(r[0] for r in wanted if r[0].startswith("10.94.")))
        frames = []
        check_found("root, a comma list of %d ranges at the default rate: exactly its %d devices"
                    % (len(ranges), len(wanted)), sweep([*arp, ",".join(ranges)], frames=frames), wanted)
        listed_hosts = set().union(*(hosts(r) for r in ranges))
        own = {ipaddress.ip_address(a) for a, _mac in OWN}
        check_asked("root, the comma list", frames, len(listed_hosts - own), 500)

        # One address written as a range is that address alone, not a start to sweep on from: a
        # device with another after it in its /24.
        lone = next(d["ip"] for d in VLAN.devices
                    if any(x["ip"].rsplit(".", 1)[0] == d["ip"].rsplit(".", 1)[0]
                           and ipaddress.ip_address(x["ip"]) > ipaddress.ip_address(d["ip"]) for x in VLAN.devices))
        for written in (lone + "/32", lone + "-" + lone):
            check_found("root, %s: exactly the device at %s" % (written, lone), sweep([*arp, written]),
                        expected_rows([lone]))

        for wrong in ("10.94.0.0/15", "10.94.3.0-10.94.2.0", "10.94.0.1/24", "10.94.0.0/16,camera", "10.94.0.0/"):
            rc, listed, errors, _ = sweep([*arp, wrong], timeout=20)
            check("%r: exit %d, one line, nothing listed" % (wrong, USAGE),
                  rc == USAGE and len(errors) == 1 and errors[0].startswith("vantrel-scan: ") and not listed,
                  "exit %s, stderr %s" % (rc, errors))

        interrupted([*through_helper, *arp], capable)
    finally:
        lab.down()
        copies.close()
    return report.code()


if __name__ == "__main__":
    labtest.run(main)
