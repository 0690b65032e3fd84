#!/usr/bin/env python3
"""vantrel-arp-helper --range on the installer's computer of a lab of the test's own.

Every run goes through tools/lab exec, so every ARP request leaves from the lab's computer,
never from the host namespace. A range over the lab's /24 and beyond (a /20 and two foreign
devices' addresses) swept by nobody through a copy that holds cap_net_raw+ep must hear every
device of the /24 and the two foreign ones, ask every target once and the computer's own addresses
(eth0's, and one on another adapter inside the range) never, never put more than the rate on eth0
in any one second (counted on eth0 by the kernel's time stamps), end within the rate's time and
stay under 8 MiB; a /16 at 5000 frames a second likewise; a helper whose reader goes away
mid-sweep stops sending at once and is gone.
Prints a table of the runs and their figures. Needs root; exits 77 (skipped) otherwise.
usage: RangeHelperLabTest.py VANTREL_ARP_HELPER [SANITIZER]
(a sanitizer build's helper is held neither to the memory bound nor to the time)
"""
import collections
import ipaddress
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import labtest  # noqa: E402

TOPOLOGY = labtest.TOPOLOGY
NOBODY = labtest.NOBODY
lab = labtest.Lab("vthrange")
report = labtest.Report()
check = report.check
table = []

# Run on the lab's computer: for SECONDS, every ARP request eth0 sends, as "TIME TARGET SENDER", TIME
# the kernel's (CLOCK_REALTIME) stamp of the frame. It only listens.
COUNTER = """
import socket, struct, sys, time
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0003))  # ETH_P_ALL: outgoing frames too
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 << 20)
SO_TIMESTAMPNS = 35  # Linux (asm-generic): the kernel's time of each frame, not our reading's
s.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
s.bind(("eth0", 0x0003))
s.settimeout(0.05)
print("ready", flush=True)
end, seen = time.monotonic() + float(sys.argv[1]), []
while time.monotonic() < end:
    try:
        frame, ancillary, _, address = s.recvmsg(2048, 64)
    except socket.timeout:
        continue
    if address[2] != socket.PACKET_OUTGOING or len(frame) < 42 or frame[12:14] != b"\\x08\\x06" \\
            or frame[20:22] != b"\\x00\\x01":
        continue
    stamp = time.time()
    for level, kind, data in ancillary:
        if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS:
            seconds, nanoseconds = struct.unpack("qq", data[:16])
            stamp = seconds + nanoseconds / 1e9
    seen.append("%.6f %s %s" % (stamp, socket.inet_ntoa(frame[38:42]), socket.inet_ntoa(frame[28:32])))
print("\\n".join(seen))
"""


def requests_during(seconds, during):
    """(what during() returned, [(time, target, sender)] of every ARP request eth0 sent meanwhile)."""
    counter = subprocess.Popen(lab.command("exec", "python3", "-c", COUNTER, str(seconds)), stdout=subprocess.PIPE,
                               text=True)
    counter.stdout.readline()
    result = during()
    heard = counter.communicate(timeout=seconds + 30)[0]
    return result, [(float(t), target, sender) for t, target, sender in
                    (line.split() for line in heard.splitlines() if line)]


def fullest_second(times):
    """The most requests any half-open second [t, t + 1 s) holds."""
    times, fullest, first = sorted(times), 0, 0
    for last, t in enumerate(times):
        while t - times[first] >= 1.0:
            first += 1
        fullest = max(fullest, last - first + 1)
    return fullest


def sweep(prefix, helper, targets, rate, seconds):
    """Runs the helper on targets at rate, counting eth0's requests and reading its /proc status
    while it runs: (exit code, stdout, stderr, its last status seen, requests)."""
    def during():
        began = time.monotonic()
        process = subprocess.Popen(lab.command("exec", *prefix, helper, "--interface", "eth0", "--range", targets,
                                               "--rate", str(rate)), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   text=True)
        seen = {}
        while process.poll() is None:
            for pid in labtest.processes_of(helper):
                status = labtest.status_of(pid)
                if status.get("VmHWM"):
                    seen = status
            time.sleep(0.05)
        out, err = process.communicate()
        return process.returncode, out, err, seen, time.monotonic() - began
    (rc, out, err, status, took), requests = requests_during(seconds, during)
    return rc, out, err, status, took, requests


def expected_replies(extra):
    """{address: sorted MACs}: every device of the computer's subnet (those sharing an address all
    answer for it), the router, and the devices at the extra addresses."""
    found = {address: sorted(d["mac"] for d in group) for address, group in TOPOLOGY.address_groups().items()}
    found[TOPOLOGY.router["lan"]["address"]] = [TOPOLOGY.router["lan"]["mac"]]
    for d in TOPOLOGY.devices:
        if d["ip"] in extra:
            found.setdefault(d["ip"], []).append(d["mac"])
    return {address: sorted(macs) for address, macs in found.items()}


def check_lines(what, out, count):
    """The lines of a good range sweep: each (address, MAC) once, progress growing up to count.
    Returns {address: sorted MACs}."""
    replies, asked, faults = {}, [], []
    for line in out.splitlines():
        words = line.split(" ")
        if words[0] == "reply" and len(words) == 3:
            if words[2] in replies.get(words[1], []):
                faults.append("twice: " + line)
            replies.setdefault(words[1], []).append(words[2])
        elif words[0] == "asked" and len(words) == 2 and words[1].isdigit():
            asked.append(int(words[1]))
        else:
            faults.append("unexpected line: " + line)
    check(what + ": progress grows to every target", asked and asked == sorted(set(asked)) and asked[-1] == count,
          asked[-5:])
    check(what + ": each answer once, nothing else", not faults, faults[:5])
    return {address: sorted(macs) for address, macs in replies.items()}, len(asked)


def time_and_memory(err):
    """(seconds, peak RSS in KiB) from /usr/bin/time's last line, and the lines before it."""
    lines = err.splitlines()
    if lines and lines[-1].startswith("time "):
        _, seconds, kib = lines[-1].split()
        return float(seconds), int(kib), lines[:-1]
    return None, None, lines


def check_range_by_nobody(capable, sanitized):
    """The /20 that holds the lab's /24, and two foreign devices' addresses, at the default rate."""
    rate = 500
    block = ipaddress.ip_network("%s/20" % TOPOLOGY.subnet.network_address, strict=False)
    extra = [d["ip"] for d in TOPOLOGY.foreign_devices if d["ip"] and d.get("swept", True)][:2]
    targets = ",".join([str(block)] + extra)
    hosts = [str(a) for a in block.hosts()] + extra
    own = TOPOLOGY.computer["eth0"]["address"]
    # An address of the computer's other adapter (eth1) inside the /20: its own too, never asked.
    other = next(str(a) for a in reversed(list(block.hosts())) if a not in TOPOLOGY.subnet and str(a) not in extra)
    lab("exec", "ip", "address", "add", other + "/32", "dev", "eth1")
    try:
        timed = ["/usr/bin/time", "-f", "time %e %M"]
        rc, out, err, status, took, requests = sweep([*NOBODY, *timed], capable, targets, rate, 14)
    finally:
        lab("exec", "ip", "address", "del", other + "/32", "dev", "eth1")
    seconds, kib, said = time_and_memory(err)
    replies, progress_lines = check_lines("the /20 by nobody", out, len(hosts))
    check("the /20 by nobody ends well", rc == 0 and not said, "exit %d: %s" % (rc, said))
    check("... hears every device of the lab's /24 and the two foreign ones", replies == expected_replies(extra),
          sorted(replies.items()))
    asked = collections.Counter(target for _, target, _ in requests)
    check("... asks every target once, and the computer's own addresses never (eth0's and another adapter's)",
          set(asked) == set(hosts) - {own, other} and set(asked.values()) == {1},
          "%d asked, %d twice or more, own asked %d and %d times" %
          (len(asked), sum(1 for n in asked.values() if n > 1), asked.get(own, 0), asked.get(other, 0)))
    senders = {(ipaddress.ip_address(t) in TOPOLOGY.subnet, s) for _, t, s in requests}
    check("... from its own address on its subnet, else 0.0.0.0", senders == {(True, own), (False, "0.0.0.0")},
          senders)
    fullest = fullest_second([t for t, _, _ in requests])
    check("... never more than %d requests in any one second on eth0 (the fullest: %d)" % (rate, fullest),
          rate * 0.8 <= fullest <= rate, fullest)
    # A /20 at 500 a second: 8.19 s of sending and 0.4 s of hearing, under 9 s.
    check("... in under 9 s (took %s s)" % seconds, sanitized or (seconds is not None and seconds < 9.0), seconds)
    check("... says how far it got at most every 100 ms", progress_lines <= (seconds or took) * 10 + 2,
          progress_lines)
    caps = {k: int(status.get(k, "f"), 16) for k in ("CapEff", "CapPrm", "CapInh", "CapAmb")}
    check("... and holds no capability while it sweeps", caps == {"CapEff": 0, "CapPrm": 0, "CapInh": 0, "CapAmb": 0},
          status)
    check("... and stays under 8 MiB (peak %s KiB)" % kib, sanitized or (kib is not None and kib < 8192), kib)
    table.append(("%s by nobody at %d/s" % (targets, rate), len(requests), fullest, seconds, kib))


def check_slash16(helper, sanitized):
    """A /16 around the lab's /24 at 5000 frames a second, as root."""
    rate = 5000
    block = ipaddress.ip_network("%s/16" % TOPOLOGY.subnet.network_address, strict=False)
    timed = ["/usr/bin/time", "-f", "time %e %M"]
    rc, out, err, status, took, requests = sweep(timed, helper, str(block), rate, 24)
    seconds, kib, said = time_and_memory(err)
    replies, _ = check_lines("the /16", out, block.num_addresses - 2)
    check("the /16 at %d/s ends well and hears every device of the lab's /24" % rate,
          rc == 0 and not said and replies == expected_replies([]), "exit %d: %s" % (rc, said))
    fullest = fullest_second([t for t, _, _ in requests])
    check("... never more than %d requests in any one second on eth0 (the fullest counted: %d)" % (rate, fullest),
          fullest <= rate, fullest)
    check("... in under 20 s (took %s s)" % seconds, sanitized or (seconds is not None and seconds < 20), seconds)
    check("... and stays under 8 MiB (peak %s KiB)" % kib, sanitized or (kib is not None and kib < 8192), kib)
    table.append(("%s by root at %d/s" % (block, rate), len(requests), fullest, seconds, kib))


def check_reader_gone(capable):
    """Nobody reads any more, mid-sweep: the helper stops sending at once and is gone."""
    block = ipaddress.ip_network("%s/16" % TOPOLOGY.subnet.network_address, strict=False)

    def during():
        process = subprocess.Popen(lab.command("exec", *NOBODY, capable, "--interface", "eth0", "--range",
                                               str(block), "--rate", "100"), stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL)
        process.stdout.readline()  # the first progress line, 100 ms in
        closed = time.time()
        process.stdout.close()
        try:
            rc = process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            process.kill()
            rc = process.wait()
        return rc, closed, time.time() - closed
    (rc, closed, took), requests = requests_during(4, during)
    late = [t for t, _, _ in requests if t > closed + 0.05]
    left = labtest.processes_of(capable)
    check("a reader gone mid-sweep: the helper ends at once (exit 4), sends nothing after and leaves nothing behind",
          rc == 4 and took < 1.0 and not late and requests and not left,
          "exit %d after %.2f s, %d requests, %d after, processes left %s" % (rc, took, len(requests), len(late), left))
    table.append(("its reader gone after 0.1 s of a /16 at 100/s", len(requests), fullest_second(
        [t for t, _, _ in requests]), round(took, 2), None))


def check_one_sweep_at_a_time(helper):
    """A sweep of one /24 while a range sweeps on eth0: it waits for the range, then gives up after
    5 s (exit 6) having sent nothing; never both sending."""
    block = ipaddress.ip_network("%s/22" % TOPOLOGY.subnet.network_address, strict=False)
    foreign = str(next(TOPOLOGY.network(TOPOLOGY.foreign_devices[0]).hosts()))

    def during():
        ranged = subprocess.Popen(lab.command("exec", helper, "--interface", "eth0", "--range", str(block),
                                              "--rate", "100"), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                  text=True)
        time.sleep(0.5)
        other = lab("exec", helper, "--interface", "eth0", "--first", foreign, "--count", "20", "--pace", "0",
                    check=False)
        ranged.communicate()
        return ranged.returncode, other
    (ranged, other), requests = requests_during(14, during)
    others = [t for t, target, _ in requests if ipaddress.ip_address(target) not in block]
    said = (other.stderr.splitlines() or [""])[0]
    check("a sweep of one /24 while a range sweeps on eth0 waits, then gives up (exit 6), never both sending",
          ranged == 0 and other.returncode == 6 and not others and "another sweep is asking on eth0" in said,
          "exit %d and %d, %d requests of the second: %s" % (ranged, other.returncode, len(others), said))
    table.append(("a sweep of one /24 while %s sweeps at 100/s" % block, len(others), "-", "-", None))


def check_link_lost(helper):
    """The computer's eth0 goes down mid-sweep: the helper stops at once, exit 7, saying why. Last: the
    link's routes are gone after it."""
    block = ipaddress.ip_network("%s/22" % TOPOLOGY.subnet.network_address, strict=False)
    process = subprocess.Popen(lab.command("exec", helper, "--interface", "eth0", "--range", str(block), "--rate",
                                           "100"), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    process.stdout.readline()
    lab("exec", "ip", "link", "set", "eth0", "down")
    began = time.monotonic()
    try:
        _, err = process.communicate(timeout=5)
    except subprocess.TimeoutExpired:
        process.kill()
        _, err = process.communicate()
    took = time.monotonic() - began
    said = (err.splitlines() or [""])[0]
    check("eth0 down mid-sweep: the helper ends at once, exit 7, and says so",
          process.returncode == 7 and took < 1.0 and "Network is down" in said, "exit %d after %.2f s: %r" %
          (process.returncode, took, err))
    table.append(("eth0 down 0.1 s into %s at 100/s" % block, "-", "-", round(took, 2), None))


def main():
    helper = os.path.abspath(sys.argv[1])
    sanitized = len(sys.argv) > 2 and sys.argv[2] not in ("", "none")
    copies = labtest.ReachableCopies()  # nobody must reach the copies
    try:
        lab("up")
        if labtest.topology.inside_lab() is None:
            print("FAIL  this test itself runs inside a lab namespace; it must run from the host")
            return 1
        capable = copies.copy(helper, "capable/vantrel-arp-helper")
        if subprocess.run(["setcap", "cap_net_raw+ep", capable]).returncode != 0:
            print("SKIP: this file system refuses file capabilities")
            return labtest.SKIPPED
        lab("exec", "ip", "neigh", "flush", "all")
        check_range_by_nobody(capable, sanitized)
        check_slash16(helper, sanitized)
        check_reader_gone(capable)
        check_one_sweep_at_a_time(helper)
        check_link_lost(helper)
    finally:
        lab.down()
        copies.close()

    print("\n| run | requests | fullest second | seconds | peak RSS KiB |\n|---|---|---|---|---|")
    for row in table:
        print("| %s | %s | %s | %s | %s |" % row)
    if report.failures:
        print("\n%d failure(s)" % len(report.failures))
    return report.code()


if __name__ == "__main__":
    labtest.run(main)
