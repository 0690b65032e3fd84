#!/usr/bin/env python3
"""vantrel-scan's exit codes and refusals, on the installer's computer of a lab
of the test's own: a sweep that could not probe every target never exits 0.

Every run goes through tools/lab exec, never in the host namespace. Needs root;
exits 77 (skipped) otherwise.
usage: ScanExitLabTest.py VANTREL_SCAN
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import labtest  # noqa: E402

TOPOLOGY = labtest.TOPOLOGY
NOBODY = labtest.NOBODY
OPEN_RANGE = TOPOLOGY.computer["ping_group_range"]
lab = labtest.Lab("vtexit", timeout=120)
report = labtest.Report()


def sanitized(program):
    linked = subprocess.run(["ldd", program], text=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    return any(runtime in linked for runtime in ("libasan", "libtsan", "libubsan"))


def main():
    scanner = sys.argv[1]
    start = TOPOLOGY.first_address
    network = str(TOPOLOGY.subnet.network_address)
    broadcast = str(TOPOLOGY.subnet.broadcast_address)
    last_host = str(TOPOLOGY.subnet.broadcast_address - 1)
    far = str(next(TOPOLOGY.far_subnet.hosts()))
    quick = ["--pace", "0", "--format", "json"]
    # nobody runs a copy: the build may lie where nobody cannot go.
    with tempfile.TemporaryDirectory() as scratch, labtest.ReachableCopies() as copies:
        nobodys = copies.copy(scanner, "bin/vantrel-scan")
        fifo = os.path.join(scratch, "fifo")
        os.mkfifo(fifo)
        # (what, command, ping_group_range, exit code, stdout must hold, stderr must hold)
        cases = [
            ("a .0 start sweeps the hosts up to .254", [scanner, *quick, network], None, 0, '"%s"' % last_host, ""),
            ("a .255 start without --count is a usage error", [scanner, *quick, broadcast], None, 2, "", "--count"),
            ("a count beyond the /24 is a usage error", [scanner, "--count", "255", start], None, 2, "", "--count"),
            ("control characters of an argument are not echoed", [scanner, "\x1b]0;x\x07\x1b[2J"], None, 2, "",
             "\\x1b"),
            ("an empty --new-since name is refused", [scanner, *quick, "--new-since", "", start], None, 2, "",
             "--new-since"),
            ("a FIFO as --new-since is refused, not waited on", [scanner, *quick, "--new-since", fifo, start], None,
             2, "", "not a regular file"),
            ("/dev/zero as --new-since is refused", [scanner, *quick, "--new-since", "/dev/zero", start], None, 2, "",
             "not a regular file"),
            ("an adapter that is not there is a usage error",
             [scanner, *quick, "--interface", "nosuch0", start], None, 2, "", "there is no adapter called nosuch0"),
            ("an adapter that is not Ethernet is a usage error",
             [scanner, *quick, "--interface", "lo", start], None, 2, "", "lo is not an Ethernet adapter"),
            ("an ARP sweep that no adapter's network holds names the adapters",
             [scanner, *quick, "--method", "arp", far], None, 2, "", "(adapters: eth0"),
            ("no ICMP socket: one clear error, nothing listed",
             [*NOBODY, nobodys, *quick, "--method", "ping", start], "1 0", 3, "", "ping_group_range"),
            # LeakSanitizer needs a thread of its own at exit, which this limit denies.
            ("a thread that cannot start is told and exits non-zero",
             [*NOBODY, "env", "ASAN_OPTIONS=detect_leaks=0", "prlimit", "--nproc=1", nobodys, *quick, "--method",
              "arp", start], None, 4, "", "No thread could be started for the next address"),
            ("ping probes short of descriptors are counted and told",
             ["prlimit", "--nofile=24:24", scanner, *quick, "--method", "ping", start], None, 4, "",
             "could not be probed because this computer ran out of open files"),
            # Without CAP_NET_RAW and without the helper, ARP goes through the kernel's neighbour
            # table: a datagram and a netlink socket for each probe.
            ("ARP probes short of descriptors are counted and told",
             [*NOBODY, "env", "-u", "VANTREL_ARP_HELPER", "prlimit", "--nofile=24:24", nobodys, *quick, "--method",
              "arp", start], None, 4, "", "could not be probed because this computer ran out of open files"),
            # Standard output is where the list is saved; one it cannot reach is no saved list.
            ("a list that does not fit on the disk is reported, not saved",
             ["sh", "-c", 'exec "$0" "$@" >/dev/full', scanner, *quick, start], None, 5, "",
             "the list could not be written to standard output (No space left on device)"),
            ("a closed standard output is refused at once",
             ["sh", "-c", 'exec "$0" "$@" >&-', scanner, *quick, start], None, 5, "", "standard output is closed"),
            # The link-layer engine asks every address on one packet socket.
            ("the same limit leaves a root ARP sweep complete",
             ["prlimit", "--nofile=24:24", scanner, *quick, "--method", "arp", start], None, 0,
             '"duplicate": true', ""),
        ]
        if sanitized(scanner):
            # The sanitizers' runtime needs descriptors of its own (a pipe to check
            # memory before it reports), which a limit this low takes away.
            skipped = [c for c in cases if any(a.startswith("--nofile") for a in c[1])]
            cases = [c for c in cases if c not in skipped]
            for c in skipped:
                print("skip  %s (a sanitizer build)" % c[0])
        try:
            lab("up")
            for what, command, group_range, code, out, err in cases:
                if group_range:
                    lab("exec", "sysctl", "-qw", "net.ipv4.ping_group_range=" + group_range)
                try:
                    result = lab("exec", *command, check=False, timeout=60)
                    got = (result.returncode, out in result.stdout, err in result.stderr,
                           "\x1b" not in result.stderr, "\n" not in result.stderr.strip())
                    ok = got == (code, True, True, True, True) and (code != 3 or result.stdout == "")
                except subprocess.TimeoutExpired:
                    ok, result = False, None
                finally:
                    if group_range:
                        lab("exec", "sysctl", "-qw", "net.ipv4.ping_group_range=" + OPEN_RANGE)
                said = "timed out" if result is None else "exit %d, stdout %r, stderr %r" % (
                    result.returncode, result.stdout[-300:], result.stderr[-300:])
                report.check(what, ok, "(expected exit %d) %s" % (code, said))
        finally:
            lab.down()
    return report.code()


if __name__ == "__main__":
    labtest.run(main)
