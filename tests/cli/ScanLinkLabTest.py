#!/usr/bin/env python3
"""vantrel-scan when the adapter cannot carry the sweep, on the installer's computer of a lab of
the test's own: down, without link (its cable unplugged) or, for ping, without an address before
the sweep is refused naming the adapter (exit 3); the link lost or the address removed during the
sweep leaves addresses that could not be probed, told once (exit 4), never "nothing answered".

Every run goes through tools/lab exec, never in the host namespace. Needs root; exits 77
(skipped) otherwise.
usage: ScanLinkLabTest.py VANTREL_SCAN VANTREL_ARP_HELPER
"""
import json
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import labtest  # noqa: E402

TOPOLOGY = labtest.TOPOLOGY
NOBODY = labtest.NOBODY
PC = TOPOLOGY.computer
ETH0 = "%s/%d" % (PC["eth0"]["address"], PC["eth0"]["prefix"])
# The computer's port on the switch: its cable.
PORT = "p" + PC["namespace"]
GATEWAY = next(d for d in TOPOLOGY.devices if d["name"] == "gateway")
lab = labtest.Lab("vtlink", timeout=120)
report = labtest.Report()
check = report.check


def restore():
    """The computer's adapters as the lab built them."""
    lab("exec", "ip", "link", "set", "eth0", "up")
    lab("exec", "ip", "addr", "replace", ETH0, "dev", "eth0")
    lab("exec", "ip", "route", "replace", PC["route"]["to"], "via", PC["route"]["via"], "dev", "eth0")
    lab("exec", "ip", "link", "set", "eth1", "down")
    lab("devexec", "sw", "ip", "link", "set", PORT, "up")
    lab("exec", "ip", "neigh", "flush", "all")


def told(stderr):
    """stderr without -v's lines: what the sweep told."""
    verbose = ("vantrel-scan: ARP: ", "vantrel-scan: sweep ")
    return [line for line in stderr.splitlines() if not line.startswith(verbose)]


def listed(stdout):
    return [d["ip"] for d in json.loads(stdout)] if stdout.strip() else []


def main():
    scanner, helper = sys.argv[1], sys.argv[2]
    start = TOPOLOGY.first_address
    eth1_start = PC["eth1"]["address"].rsplit(".", 1)[0] + ".1"
    copies = labtest.ReachableCopies()
    try:
        nobodys = copies.copy(scanner, "bin/vantrel-scan")
        capable = copies.copy(helper, "vantrel-arp-helper")
        if subprocess.run(["setcap", "cap_net_raw+ep", capable]).returncode != 0:
            print("SKIP: this file system refuses file capabilities")
            return labtest.SKIPPED
        ping = [scanner, "-v", "--no-identity", "--format", "json"]
        arp = [*ping, "--method", "arp"]
        by_helper = ["env", "VANTREL_ARP_HELPER=" + capable, *NOBODY, nobodys, "-v", "--no-identity", "--format",
                     "json", "--method", "arp"]
        by_kernel = ["env", "-u", "VANTREL_ARP_HELPER", *NOBODY, nobodys, "-v", "--no-identity", "--format", "json",
                     "--method", "arp"]
        lab("up")

        # Before the sweep: (what, changes, command, exit code, what the one line on stderr starts with).
        down = ["exec", "ip", "link", "set", "eth1", "down"]
        no_link = ["exec", "ip", "link", "set", "eth1", "up"]
        unplugged = ["devexec", "sw", "ip", "link", "set", PORT, "down"]
        no_address = ["exec", "ip", "addr", "flush", "dev", "eth0"]
        before = [
            ("ping, the adapter down", [down], [*ping, eth1_start], 3, "The adapter eth1 is down"),
            ("ARP, the adapter down", [down], [*arp, eth1_start], 3, "The adapter eth1 is down"),
            ("ping, the adapter up without link", [no_link], [*ping, eth1_start], 3, "The adapter eth1 has no link"),
            ("ARP, the adapter up without link", [no_link], [*arp, eth1_start], 3, "The adapter eth1 has no link"),
            ("ping, the cable of eth0 unplugged", [unplugged], [*ping, start], 3, "The adapter eth0 has no link"),
            ("ARP through the helper, the cable of eth0 unplugged", [unplugged], [*by_helper, start], 3,
             "The adapter eth0 has no link"),
            ("ping, eth0 without an address", [no_address], [*ping, "--interface", "eth0", start], 3,
             "The adapter eth0 has no IPv4 address"),
            # ARP asks without an address of its own (an ARP probe): still a sweep.
            ("ARP, eth0 without an address", [no_address], [*arp, "--interface", "eth0", start], 0, None),
        ]
        for what, changes, command, code, line in before:
            for change in changes:
                lab(*change)
            result = lab("exec", *command, check=False, timeout=60)
            restore()
            lines = told(result.stderr)
            if code == 3:
                ok = (result.returncode == 3 and result.stdout == "" and len(lines) == 1 and
                      lines[0].startswith("vantrel-scan: " + line) and lines[0].endswith("then scan again."))
            else:
                ok = result.returncode == code and not lines and GATEWAY["ip"] in listed(result.stdout)
            check("before the sweep, %s: exit %d%s" % (what, code, ", naming it" if line else ", devices listed"), ok,
                  "exit %d, stdout %r, stderr %r" % (result.returncode, result.stdout[-200:], result.stderr))

        # During the sweep (254 addresses at 10 ms, about 2.5 s), some 0.8 s in: the gateway at .254 is a live
        # device the sweep never reached.
        cut_link = ["exec", "ip", "link", "set", "eth0", "down"]
        cut_address = ["exec", "ip", "addr", "del", ETH0, "dev", "eth0"]
        during = [
            ("ping, the link lost", cut_link, ping),
            ("ping, the address removed", cut_address, ping),
            ("ARP on the packet socket, the link lost", cut_link, arp),
            ("ARP through the helper, the link lost", cut_link, by_helper),
            ("ARP through the kernel, the link lost", cut_link, by_kernel),
        ]
        for what, cut, command in during:
            process = subprocess.Popen(lab.command("exec", *command, start), stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, text=True)
            first = process.stderr.readline()  # -v: how ARP is asked, just before the sweep starts
            time.sleep(0.8)
            lab(*cut)
            try:
                out, err = process.communicate(timeout=60)
            except subprocess.TimeoutExpired:
                process.kill()
                out, err = process.communicate()
            restore()
            lines = told(first + err)
            # Every address after the cut (some 170) could not be probed, not just the one being asked then.
            counted = re.search(r"(\d+) of 254 addresses could not be probed", lines[0]) if len(lines) == 1 else None
            ok = (process.returncode == 4 and counted is not None and int(counted.group(1)) >= 50 and
                  GATEWAY["ip"] not in listed(out))
            check("during the sweep, %s: exit 4, the addresses not probed counted and told once" % what, ok,
                  "exit %d, listed %s, stderr %r" % (process.returncode, listed(out), first + err))
            # In the person's words: the adapter and what to do, nothing of the helper's pipe or of ARP replies.
            said = " ".join(lines)
            ok = ("because eth0 lost its link or its address" in said and said.endswith("then scan again.") and
                  not any(internal in said for internal in ("Broken pipe", "timed out", "Network is", "ARP")))
            check("during the sweep, %s: one sentence naming eth0 and what to do" % what, ok,
                  "exit %d, listed %s, stderr %r" % (process.returncode, listed(out), first + err))
            if lines:
                print("      " + lines[-1])
    finally:
        lab.down()
        copies.close()
    return report.code()


if __name__ == "__main__":
    labtest.run(main)
