#!/usr/bin/env python3
"""vantrel-scan through each way of asking ARP, on the installer's computer of a lab of
the test's own: its own packet socket as root, the capability helper for nobody, the
kernel's neighbour table for nobody without it, and a helper that dies in the middle.

Every run goes through tools/lab exec, never in the host namespace. Needs root and a
file system that keeps file capabilities; exits 77 (skipped) otherwise.
usage: ScanEngineLabTest.py VANTREL_SCAN VANTREL_ARP_HELPER
"""
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import labtest  # noqa: E402

TOPOLOGY = labtest.TOPOLOGY
NOBODY = labtest.NOBODY
lab = labtest.Lab("vteng", timeout=120)
report = labtest.Report()
check = report.check

# Starts the real helper and passes on its first lines, then kills it and itself: a helper
# that dies in the middle of a sweep. Its check before the sweep is the real one.
DYING = """#!/usr/bin/python3
import os, signal, subprocess, sys
real = %r
if "--check" in sys.argv:
    os.execv(real, [real] + sys.argv[1:])
child = subprocess.Popen([real] + sys.argv[1:], stdout=subprocess.PIPE)
for n, line in enumerate(child.stdout):
    sys.stdout.buffer.write(line)
    sys.stdout.flush()
    if n == %d:
        break
child.kill()
child.wait()
os.kill(os.getpid(), signal.SIGKILL)
"""


def sweep(command):
    """(exit code, rows, stderr lines, seconds) of a JSON sweep on the computer, or None when it hangs."""
    lab("exec", "ip", "neigh", "flush", "all")
    began = time.monotonic()
    try:
        result = lab("exec", *command, "--format", "json", check=False, timeout=60)
    except subprocess.TimeoutExpired:
        return None
    took = time.monotonic() - began
    listed = json.loads(result.stdout) if result.stdout.strip() else []
    return (result.returncode, sorted((d["ip"], d["mac"], d["description"], d["maker"], d["duplicate"])
                                      for d in listed), result.stderr.splitlines(), took)


def device_rows(devices):
    """Each device a row of its own, a duplicate where another of them shares its address."""
    count = {}
    for d in devices:
        count[d["ip"]] = count.get(d["ip"], 0) + 1
    return sorted((d["ip"], d["mac"], d["expect"], d["maker"], count[d["ip"]] > 1) for d in devices)


def check_sweep(what, got, code, rows=None, stderr=(), subset=False):
    """got from sweep(); rows: exactly these (or, with subset, some of these and at least one);
    stderr: texts each of which some stderr line holds."""
    if got is None:
        check(what, False, "no end within 60 s")
        return
    rc, listed, errors, _ = got
    fits = rows is None or (listed and set(listed) <= set(rows) if subset else listed == rows)
    said = all(any(text in line for line in errors) for text in stderr)
    check(what, rc == code and fits and said,
          "exit %d (expected %d)\n      rows     %s\n      expected %s\n      stderr   %s" %
          (rc, code, listed, rows, errors))


def main():
    scanner, helper = sys.argv[1], sys.argv[2]
    start = TOPOLOGY.first_address
    pc = TOPOLOGY.computer["eth0"]
    router = TOPOLOGY.router["lan"]
    # What asking every device itself lists of the computer's subnet (the computer's own row is
    # cli.scan's to check) and of each foreign subnet.
    local = sorted(device_rows(TOPOLOGY.local_devices) + [(router["address"], router["mac"], "", False, False)])
    foreign = {}
    for d in TOPOLOGY.foreign_devices:
        foreign.setdefault(TOPOLOGY.network(d), []).append(d)
    # Without the engine: one device of each shared address, none a duplicate; the computer itself.
    kernel = sorted([(a, d["mac"], d["expect"], d["maker"], False) for a, g in TOPOLOGY.address_groups().items()
                     for d in g] + [(router["address"], router["mac"], "", False, False),
                                    (pc["address"], pc["mac"], "", False, False)])
    kernel_shared = {a for a, g in TOPOLOGY.address_groups().items() if len(g) > 1}

    def without_own(got):
        return got and (got[0], [r for r in got[1] if r[0] != pc["address"]], *got[2:])

    # A folder nobody can reach: copies of the helper, one with the capability, one without (the
    # build's own helper is never given one), and of the scanner, which the build may keep where
    # nobody cannot go; every sweep here runs that copy.
    copies = labtest.ReachableCopies()
    try:
        scanner = copies.copy(scanner, "bin/vantrel-scan")
        capable, plain = (copies.copy(helper, name) for name in ("capable", "plain"))
        if subprocess.run(["setcap", "cap_net_raw+ep", capable]).returncode != 0:
            print("SKIP: this file system refuses file capabilities")
            return labtest.SKIPPED
        dying = copies.write("dying", DYING % (capable, 9))
        lab("up")
        arp = [scanner, "-v", "--method", "arp"]
        with_helper = ["env", "VANTREL_ARP_HELPER=" + capable, *NOBODY]
        with_plain = ["env", "VANTREL_ARP_HELPER=" + plain, *NOBODY]
        no_helper = ["env", "-u", "VANTREL_ARP_HELPER", *NOBODY]
        own_socket = "ARP: packet socket on eth0 (this process holds CAP_NET_RAW)"
        kernel_path = "ARP: the kernel's neighbour table (no CAP_NET_RAW"

        timings = {}
        through_helper = "ARP: capability helper %s on eth0" % capable
        for who, prefix, how in (("root", [], own_socket), ("nobody with the helper", with_helper, through_helper)):
            for pace in (["--pace", "0"], []):
                got = sweep([*prefix, *arp, *pace, start])
                timings["%s, %s" % (who, "--pace 0" if pace else "default pace")] = got and got[3]
                check_sweep("%s, %s: every device of the subnet, both at the shared address, the late one too" %
                            (who, " ".join(pace) or "default pace"), without_own(got), 0, local, [how])
            for network, devices in foreign.items():
                check_sweep("%s: --interface eth0 finds the device on the foreign subnet %s" % (who, network),
                            sweep([*prefix, *arp, "--interface", "eth0", str(next(network.hosts()))]), 0,
                            device_rows(devices), [how])

        for network in foreign:
            first = str(next(network.hosts()))
            got = sweep([scanner, "--method", "arp", first])
            check_sweep("without --interface, a start on the foreign subnet %s is refused naming the adapters" %
                        network, got, 2, [], ["choose one with --interface", "(adapters: eth0"])
            check("... in one line", got and len(got[2]) == 1, got and got[2])

            for who, prefix, advice in (
                    ("a helper without the capability", with_plain,
                     "give the ARP helper its capability (sudo setcap cap_net_raw+ep %s;" % plain),
                    ("no helper", no_helper, "same cable, run as root.")):
                got = sweep([*prefix, *arp, "--interface", "eth0", first])
                check_sweep("nobody, %s: the kernel path refuses the foreign subnet %s with how to enable the engine" %
                            (who, network), got, 3, [], [kernel_path, "lies outside them", advice])
                if got:
                    print("      %s" % got[2][-1])
        got = sweep([*with_plain, *arp, start])
        check_sweep("nobody, a helper without the capability: the kernel path still sweeps the subnet",
                    got and (got[0], [r for r in got[1] if r[0] not in kernel_shared], *got[2:]), 0,
                    [r for r in kernel if r[0] not in kernel_shared], [kernel_path])
        check("... and lists one device of each shared address",
              got and all(sum(r[0] == a for r in got[1]) == 1 for a in kernel_shared) and set(got[1]) <= set(kernel),
              got and got[1])

        # The computer's own address lies on its own network, though nobody on the cable answers for it.
        own = [(pc["address"], pc["mac"], "", False, False)]
        for who, prefix in (("root", []), ("nobody without a helper", no_helper)):
            check_sweep("%s: a sweep that starts at the computer's own address lists the computer" % who,
                        sweep([*prefix, *arp, "--count", "1", pc["address"]]), 0, own)

        # The helper dies after its first lines: what came is listed, the end is told, exit 4.
        for pace in (["--pace", "0"], []):
            got = sweep(["env", "VANTREL_ARP_HELPER=" + dying, *NOBODY, *arp, *pace, start])
            # A device that answered SSDP or mDNS at an address the helper never asked is listed
            # by that address alone.
            got = got and (got[0], [r for r in got[1] if r[1]], *got[2:])
            check_sweep("a helper that dies mid-sweep (%s): the rows it sent, told on stderr, exit 4" %
                        (" ".join(pace) or "default pace"), got, 4, sorted(local + own),
                        ["The ARP helper was killed (signal 9) before the sweep was complete, so devices may be "
                         "missing from the list: scan again.",
                         "could not be probed because the ARP helper did not ask them."], subset=True)
            if got:
                print("      %.1f s, %d rows; %s" % (got[3], len(got[1]), got[2][-1]))

        # Another program's sweep holds eth0 for longer than a helper waits for it: the sweep says so.
        holder = subprocess.Popen(lab.command("exec", capable, "--interface", "eth0", "--first", start, "--count",
                                              "254", "--pace", "30"), stdout=subprocess.DEVNULL)
        time.sleep(0.3)
        got = sweep([*with_helper, *arp, start])
        holder.wait()
        check_sweep("while another sweep holds eth0, nobody's sweep through the helper is refused with the reason, "
                    "exit 4", got, 4, stderr=["Another ARP sweep was asking on eth0", "wait for it to end"])

        for what, took in timings.items():
            print("      ARP sweep of the /24, %s: %s" % (what, "%.2f s" % took if took else "-"))
    finally:
        lab.down()
        copies.close()
    return report.code()


if __name__ == "__main__":
    labtest.run(main)
