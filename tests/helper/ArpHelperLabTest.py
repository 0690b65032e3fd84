#!/usr/bin/env python3
"""vantrel-arp-helper on the installer's computer of a lab of the test's own.

Every run goes through tools/lab exec, so every ARP request leaves from the lab's
computer, never from the host namespace. Prints a table of the arguments tried
and what each got (exit code, first line on stderr). Needs root; exits 77
(skipped) otherwise.
usage: ArpHelperLabTest.py VANTREL_ARP_HELPER [SANITIZER]
(a sanitizer build's helper is not held to the memory bound)
"""
import ipaddress
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import labtest  # noqa: E402

TOPOLOGY = labtest.TOPOLOGY
NOBODY = labtest.NOBODY
NET_RAW = 1 << 13
lab = labtest.Lab("vthelper")
report = labtest.Report()
check = report.check
table = []


# Run on the lab's computer: hears every ARP request eth0 sends for SECONDS (a packet socket for
# every protocol sees the outgoing frames too) and prints "TIME TARGET" for each, TIME on the machine's monotonic clock.
# It only listens.
COUNTER = """
import socket, sys, time
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0003))  # ETH_P_ALL: outgoing frames too
s.bind(("eth0", 0x0003))
s.settimeout(0.05)
print("ready", flush=True)
end, seen = time.monotonic() + float(sys.argv[1]), []
while time.monotonic() < end:
    try:
        frame, address = s.recvfrom(2048)
    except socket.timeout:
        continue
    if address[2] == socket.PACKET_OUTGOING and len(frame) >= 42 and frame[12:14] == b"\\x08\\x06" \\
            and frame[20:22] == b"\\x00\\x01":
        seen.append("%.3f %s" % (time.monotonic(), socket.inet_ntoa(frame[38:42])))
print("\\n".join(seen))
"""

# Run on the lab's computer: the helper (argv[1:]) with its standard output a pipe whose reader has
# already gone (closed), or one that is full and never read (full). Prints its exit code.
PIPED = """
import fcntl, os, subprocess, sys
r, w = os.pipe()
if sys.argv[1] == "closed":
    os.close(r)
else:
    fcntl.fcntl(w, 1031, 4096)  # F_SETPIPE_SZ: one page, filled now
    os.write(w, b"x" * fcntl.fcntl(w, 1032))  # F_GETPIPE_SZ
print(subprocess.run(sys.argv[2:], stdout=w).returncode)
"""

# Run on the lab's computer: N look-ups (count 1) of the helper (argv[2:]) at once; their exit codes.
AT_ONCE = """
import subprocess, sys
runs = [subprocess.Popen(sys.argv[2:], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        for _ in range(int(sys.argv[1]))]
print(" ".join(str(p.wait()) for p in runs))
"""


def requests_during(seconds, during):
    """(what during() returned, [(time, target)] of every ARP request eth0 sent meanwhile)."""
    counter = subprocess.Popen(lab.command("exec", "python3", "-c", COUNTER, str(seconds)), stdout=subprocess.PIPE,
                               text=True)
    counter.stdout.readline()
    result = during()
    heard = counter.communicate(timeout=seconds + 30)[0]
    return result, [(float(t), target) for t, target in (line.split() for line in heard.splitlines() if line)]


def sent_frames():
    return int(lab("exec", "cat", "/sys/class/net/eth0/statistics/tx_packets").stdout)


def settle():
    """Waits until the computer has said what a new IPv6 interface says by itself (its multicast
    listener reports): a refusal is judged by frames sent, and only the helper's may count."""
    last, quiet_since = sent_frames(), time.monotonic()
    deadline = quiet_since + 10
    while time.monotonic() < deadline and time.monotonic() - quiet_since < 1.5:
        time.sleep(0.1)
        now = sent_frames()
        if now != last:
            last, quiet_since = now, time.monotonic()


def run(what, command, expect_rc, expect_error=None):
    """Runs command on the lab's computer and records its row in the table."""
    before = sent_frames()
    result = lab("exec", *command, check=False)
    first = (result.stderr.splitlines() or [""])[0]
    table.append((what, result.returncode, first))
    ok = result.returncode == expect_rc and len(result.stderr.splitlines()) <= 1
    if expect_error is not None:
        ok = ok and expect_error in first
    if expect_rc == 2:
        # Refused: nothing on standard output, nothing on the wire.
        ok = ok and result.stdout == "" and sent_frames() == before
    check(what, ok, "exit %d, stderr %r, stdout %r" % (result.returncode, result.stderr, result.stdout[:200]))
    return result


def lab_devices():
    """{address: sorted MACs} of the computer's subnet: every device of an address group
    answers for it (a foreign device is off the swept /24)."""
    found = {address: sorted(d["mac"] for d in group) for address, group in TOPOLOGY.address_groups().items()}
    found[TOPOLOGY.router["lan"]["address"]] = [TOPOLOGY.router["lan"]["mac"]]
    return found


def replies_by_address(stdout):
    """[(address, sorted MACs)] of the reply lines, in the order the addresses first replied."""
    replies = {}
    for line in stdout.splitlines():
        words = line.split(" ")
        if words[0] == "reply" and len(words) == 3:
            replies.setdefault(words[1], []).append(words[2])
    return [(address, sorted(macs)) for address, macs in replies.items()]


def check_sweep(what, result, first, count):
    """The lines of a good sweep: every device of the lab once, each before its
    done line, and one done line per target."""
    replies, done, faults = {}, [], []
    for line in result.stdout.splitlines():
        words = line.split(" ")
        if words[0] == "reply" and len(words) == 3:
            if words[1] in done:
                faults.append("reply after done: " + line)
            replies.setdefault(words[1], []).append(words[2])
        elif words[0] == "done" and len(words) == 2:
            done.append(words[1])
        else:
            faults.append("unexpected line: " + line)
    expected_done = [ipaddress.ip_address(first) + k for k in range(count)]
    check(what + ": lists exactly the lab's devices",
          {ip: sorted(macs) for ip, macs in replies.items()} == lab_devices(), sorted(replies.items()))
    check(what + ": one done line per target, in order", done == [str(a) for a in expected_done],
          "%d done lines" % len(done))
    check(what + ": nothing else", not faults, faults)


def watch(command, path):
    """Runs a slow sweep and reads the helper's /proc status while it runs:
    its capability sets and its peak memory."""
    process = subprocess.Popen(lab.command("exec", *command), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               text=True)
    seen = {}
    while process.poll() is None:
        for pid in labtest.processes_of(path):
            status = labtest.status_of(pid)
            if status.get("VmHWM"):
                seen = status
        time.sleep(0.05)
    out, err = process.communicate()
    return process.returncode, out, err, seen


def check_output_and_life(helper, first, copies):
    """Nobody reads: nothing is sent. A reader that never reads: the helper ends within its bound."""
    sweep = [helper, "--interface", "eth0", "--first", first, "--count", "256", "--pace", "0"]
    cases = [
        ("its output a pipe whose reader has gone", ["python3", "-c", PIPED, "closed", *sweep]),
        ("its output closed", ["sh", "-c", 'exec "$0" "$@" >&-', *sweep]),
    ]
    for what, command in cases:
        result, requests = requests_during(3, lambda: lab("exec", *command, check=False))
        code = int(result.stdout) if result.stdout.strip().isdigit() else result.returncode
        table.append((what, code, (result.stderr.splitlines() or [""])[0]))
        check("%s: exit 4 and not a frame sent" % what, code == 4 and not requests,
              "exit %d, %d requests sent, stderr %r" % (code, len(requests), result.stderr))
    result, requests = requests_during(3, lambda: lab("exec", *sweep[:-4], "--count", "20", "--pace", "0"))
    check("... while a helper whose output is read sends its requests", len(requests) >= 20, len(requests))

    # Its output a full pipe nobody reads: the first line blocks for good, unless its life is bounded.
    arguments = ["--interface", "eth0", "--first", first, "--count", "4", "--pace", "0", "--wait", "10"]
    helper = copies.copy(helper, "blocked/vantrel-arp-helper")  # a path of its own, to find its process by
    bound = 5.0 + 4 * 0 + 2 * 0.01 + 2.0  # the adapter's wait, the sweep, the margin
    began = time.monotonic()
    process = subprocess.Popen(lab.command("exec", "python3", "-c", PIPED, "full", helper, *arguments),
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    time.sleep(1.0)
    blocked = [labtest.status_of(pid) for pid in labtest.processes_of(helper)]
    try:
        out, err = process.communicate(timeout=bound + 10)
        code = int(out) if out.strip().isdigit() else process.returncode
    except subprocess.TimeoutExpired:
        process.kill()
        out, err = process.communicate()
        code = None
    took = time.monotonic() - began
    table.append(("its output a full pipe nobody reads", -1 if code is None else code, (err.splitlines() or [""])[0]))
    check("a reader that never reads: the helper ends itself within its bound (%.1f s), exit 5" % bound,
          code == 5 and took < bound + 1.5 and "outlived" in err, "exit %s after %.1f s: %r" % (code, took, err))
    caps = [(b.get("State", "")[:1], int(b.get("CapEff", "f"), 16), int(b.get("CapPrm", "f"), 16)) for b in blocked]
    check("... and while it is blocked writing it holds no capability", caps == [("S", 0, 0)], blocked)


def check_one_sweep_at_a_time(helper, first):
    """Two helpers on eth0 at once: the second waits for the first, or after 5 s gives up; never both send."""
    # The second asks on another subnet of the cable, so that the frames tell whose they are.
    foreign = str(next(TOPOLOGY.network(TOPOLOGY.foreign_devices[0]).hosts()))

    def two(first_pace, first_count):
        one = subprocess.Popen(lab.command("exec", helper, "--interface", "eth0", "--first", first, "--count",
                                           str(first_count), "--pace", str(first_pace)),
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        time.sleep(0.3)
        other = lab("exec", helper, "--interface", "eth0", "--first", foreign, "--count", "20", "--pace", "0",
                    check=False)
        one.communicate()
        return one.returncode, other

    mine = ".".join(first.split(".")[:3]) + "."
    for what, pace, count, expect in (("the second waits for the first, then sweeps", 10, 100, 0),
                                      ("the first sweeps for longer than the wait: the second gives up", 30, 254, 6)):
        (one, other), requests = requests_during(10, lambda: two(pace, count))
        firsts = [t for t, target in requests if target.startswith(mine)]
        seconds = [t for t, target in requests if not target.startswith(mine)]
        apart = bool(firsts) and (not seconds or max(firsts) < min(seconds))
        said = (other.stderr.splitlines() or [""])[0]
        table.append(("a second sweep on eth0 while " + ("a short" if expect == 0 else "a long") + " one runs",
                      other.returncode, said))
        ok = one == 0 and other.returncode == expect and apart
        if expect == 0:
            ok = ok and len(seconds) >= 20
        else:
            ok = ok and not seconds and "another sweep is asking on eth0" in said
        check("two helpers on eth0 at once, %s; never both sending" % what, ok,
              "exit %d and %d, %d and %d requests, %s" % (one, other.returncode, len(firsts), len(seconds), said))

    # A ping sweep's look-ups, one helper per device that answered, run side by side.
    result = lab("exec", "python3", "-c", AT_ONCE, "40", helper, "--interface", "eth0", "--first",
                 TOPOLOGY.router["lan"]["address"], "--count", "1")
    check("40 look-ups at once all end well", result.stdout.split() == ["0"] * 40, result.stdout)


def main():
    helper = os.path.abspath(sys.argv[1])
    first = TOPOLOGY.first_address
    copies = labtest.ReachableCopies()  # nobody must reach the copies
    try:
        lab("up")
        settle()
        if labtest.topology.inside_lab() is None:
            print("FAIL  this test itself runs inside a lab namespace; it must run from the host")
            return 1
        lab("exec", "ip", "neigh", "flush", "all")

        long_text = "x" * 300
        sweep = ["--first", first, "--count", "254", "--pace", "2"]
        run("no arguments", [helper], 2, "no arguments")
        run("--interface missing", [helper, "--first", first], 2, "--interface is missing")
        run("an interface that does not exist", [helper, "--interface", "nosuch0", *sweep], 2,
            "there is no adapter called nosuch0")
        run("a non-Ethernet interface (lo)", [helper, "--interface", "lo", *sweep], 2, "lo is not an Ethernet adapter")
        run("an interface name with a slash", [helper, "--interface", "eth0/../lo", *sweep], 2,
            "not an interface name: eth0/../lo")
        run("an interface name with control bytes", [helper, "--interface", "eth0\x1b[1m", *sweep], 2,
            "not an interface name: eth0\\x1b[1m")
        run("a 300-byte argument", [helper, "--interface", long_text, *sweep], 2,
            "argument too long: " + "x" * 40 + "...")
        run("an unknown option", [helper, "--interface", "eth0", *sweep, "--verbose"], 2, "unknown option: --verbose")
        run("a value-less option", [helper, "--interface", "eth0", "--first", first, "--pace"], 2,
            "no value for --pace")
        run("a repeated option", [helper, "--interface", "eth0", "--interface", "eth0", "--first", first], 2,
            "repeated option: --interface")
        run("pace 1001 ms", [helper, "--interface", "eth0", "--first", first, "--pace", "1001"], 2, "pace must be")
        run("wait 9 ms", [helper, "--interface", "eth0", "--first", first, "--wait", "9"], 2, "wait must be")
        run("wait 5001 ms", [helper, "--interface", "eth0", "--first", first, "--wait", "5001"], 2, "wait must be")
        run("count 0", [helper, "--interface", "eth0", "--first", first, "--count", "0"], 2, "count must be 1 to 256")
        run("count 257", [helper, "--interface", "eth0", "--first", first, "--count", "257"], 2,
            "count must be 1 to 256")
        run("two /24s (a second --first)", [helper, "--interface", "eth0", "--first", first, "--first", "10.78.0.1"], 2,
            "repeated option: --first")
        run("two /24s (count 512)", [helper, "--interface", "eth0", "--first", first, "--count", "512"], 2,
            "count must be 1 to 256")
        run("a loopback target", [helper, "--interface", "eth0", "--first", "127.0.0.1"], 2,
            "not an address to ask on a link")
        run("--check on eth0", [helper, "--check", "--interface", "eth0"], 0)

        result = run("a good sweep of the /24 (root)", [helper, "--interface", "eth0", *sweep], 0)
        check_sweep("a good sweep as root", result, first, 254)
        # From the router's address, 20 targets: past .255 and .0 to the start of the subnet.
        wrap_first = ipaddress.ip_address(TOPOLOGY.router["lan"]["address"])
        net = TOPOLOGY.subnet
        wrap = [net.network_address + (int(wrap_first) - int(net.network_address) + k) % net.num_addresses
                for k in range(20)]
        result = run("a sweep that wraps from .255 to .0",
                     [helper, "--interface", "eth0", "--first", str(wrap_first), "--count", "20", "--pace", "0"], 0)
        expected = [(str(a), lab_devices()[str(a)]) for a in wrap if str(a) in lab_devices()]
        check("the wrapped sweep hears the lab's machines in the order asked and asks up to %s" % wrap[-1],
              replies_by_address(result.stdout) == expected and
              result.stdout.splitlines()[-1] == "done %s" % wrap[-1], result.stdout)

        # A copy that holds the capability, run by nobody.
        capable = copies.copy(helper, "capable/vantrel-arp-helper")
        plain = copies.copy(helper, "plain/vantrel-arp-helper")
        subprocess.run(["setcap", "-r", plain], stderr=subprocess.DEVNULL)
        if subprocess.run(["setcap", "cap_net_raw+ep", capable]).returncode != 0:
            print("SKIP: this file system refuses file capabilities")
            return labtest.SKIPPED
        result = run("nobody (uid 65534), a copy with cap_net_raw+ep",
                     [*NOBODY, capable, "--interface", "eth0", *sweep], 0)
        check_sweep("a sweep by nobody through the capability", result, first, 254)
        run("nobody, a copy without the capability", [*NOBODY, plain, "--interface", "eth0", *sweep], 3,
            "lacks CAP_NET_RAW")
        run("nobody, --check on a copy without the capability", [*NOBODY, plain, "--check", "--interface", "eth0"], 3,
            "lacks CAP_NET_RAW")

        # Its capabilities and memory while it runs (about 2.6 s of pace).
        rc, out, err, status = watch([*NOBODY, capable, "--interface", "eth0", "--first", first, "--count", "254",
                                      "--pace", "10"], capable)
        check("the slow sweep by nobody ends well", rc == 0, "exit %d: %s" % (rc, err))
        capabilities = {k: int(status.get(k, "f" * 16), 16) for k in ("CapEff", "CapPrm", "CapInh", "CapAmb")}
        check("nobody's helper holds no capability once its socket is open: none effective, permitted, inheritable "
              "or ambient", capabilities == {"CapEff": 0, "CapPrm": 0, "CapInh": 0, "CapAmb": 0}, status)
        check("nobody's helper runs with no_new_privs", status.get("NoNewPrivs") == "1", status.get("NoNewPrivs"))
        print("      nobody's helper: CapEff %s CapPrm %s CapBnd %s, peak RSS %s" %
              (status.get("CapEff"), status.get("CapPrm"), status.get("CapBnd"), status.get("VmHWM")))
        hwm_kib = int(status.get("VmHWM", "0 kB").split()[0])
        sanitized = len(sys.argv) > 2 and sys.argv[2] not in ("", "none")
        check("the helper stays under 8 MiB of memory", 0 < hwm_kib and (sanitized or hwm_kib < 8 * 1024),
              status.get("VmHWM"))

        rc, out, err, status = watch([helper, "--interface", "eth0", "--first", first, "--count", "254",
                                      "--pace", "10"], helper)
        check("root's helper gives up every capability once its socket is open, and bounds itself to CAP_NET_RAW",
              int(status.get("CapEff", "f"), 16) == 0 and int(status.get("CapPrm", "f"), 16) == 0 and
              int(status.get("CapBnd", "0"), 16) == NET_RAW, status)
        print("      root's helper: CapEff %s CapPrm %s CapBnd %s, peak RSS %s" %
              (status.get("CapEff"), status.get("CapPrm"), status.get("CapBnd"), status.get("VmHWM")))

        # Mid-sweep (past the first target's window, about 5 s to go) the socket is open and frames come in: no
        # privilege is left, and the sweep still hears the whole lab.
        process = subprocess.Popen(lab.command("exec", *NOBODY, capable, "--interface", "eth0", "--first", first,
                                               "--count", "256", "--pace", "20"), stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True)
        lines = []
        while process.poll() is None and not (lines and lines[-1].startswith("done")):
            lines.append(process.stdout.readline())
        mid = [labtest.status_of(pid) for pid in labtest.processes_of(capable)]
        # Through the same buffered reader: communicate() would skip what readline() already buffered.
        heard = "".join(lines) + process.stdout.read()
        err = process.stderr.read()
        process.wait()
        mid_caps = {k: int(mid[0].get(k, "f"), 16) for k in ("CapEff", "CapPrm")} if len(mid) == 1 else mid
        check("mid-sweep, nobody's helper has CapEff and CapPrm 0 and still sends and hears",
              mid_caps == {"CapEff": 0, "CapPrm": 0} and process.returncode == 0 and
              sum(line.startswith("done ") for line in heard.splitlines()) == 256 and
              dict(replies_by_address(heard)) == lab_devices(),
              "%r, exit %d %s: %s" % (mid_caps, process.returncode, err, heard))

        # Nobody reads any more: the helper stops at once, not after its 25 s sweep.
        process = subprocess.Popen(lab.command("exec", helper, "--interface", "eth0", "--first", first,
                                               "--count", "254", "--pace", "100"), stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL)
        process.stdout.readline()  # the first done line, after 400 ms
        began = time.monotonic()
        process.stdout.close()
        try:
            rc = process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            process.kill()
            rc = process.wait()
        took = time.monotonic() - began
        table.append(("standard output closed mid-sweep", rc, "(ended %.2f s after)" % took))
        check("a closed standard output ends the helper at once (exit 4)", rc == 4 and took < 1.0,
              "exit %d after %.2f s" % (rc, took))
        check_output_and_life(helper, first, copies)
        check_one_sweep_at_a_time(helper, first)
    finally:
        lab.down()
        copies.close()

    print("\n| arguments tried | exit | first line on stderr |\n|---|---|---|")
    for what, rc, first_line in table:
        print("| %s | %d | %s |" % (what, rc, first_line.replace("|", "\\|")))
    if report.failures:
        print("\n%d failure(s)" % len(report.failures))
    return report.code()


if __name__ == "__main__":
    labtest.run(main)
