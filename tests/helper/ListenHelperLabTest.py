#!/usr/bin/env python3
"""vantrel-arp-helper --listen on the installer's computer of a lab of the test's own.

Every run goes through tools/lab exec (the computer) or devexec (a device), so every frame
leaves from a lab namespace, never from the host's. A run as root and one as nobody through
the file capability must hear: every lab device's answer to the all-nodes echo (its link-local
address and MAC), the foreign device "fresh" at its factory address, a gratuitous ARP a device
sends during the run, and what the lab's talking devices say by themselves (their own ARP, DHCP,
LLDP) where the lab has them; the factory probe stays within 100 frames, 20 ms apart.
Needs root; exits 77 (skipped) otherwise.
usage: ListenHelperLabTest.py VANTREL_ARP_HELPER
"""
import ipaddress
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import labtest  # noqa: E402

TOPOLOGY = labtest.TOPOLOGY
# Every machine of the lab, those no sweep covers (they only talk by themselves) included.
MACHINES = getattr(TOPOLOGY, "all_devices", TOPOLOGY.devices)
NOBODY = labtest.NOBODY
lab = labtest.Lab("vtlisten")
report = labtest.Report()
check = report.check

# Run on the lab's computer: for SECONDS, every frame eth0 sends that the helper sends (ARP requests
# for 192.x addresses, off the lab's subnet, and ICMPv6 echo requests to ff02::1), as "TIME KIND" on
# the kernel's clock. It only listens.
COUNTER = """
import socket, struct, sys, time
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0003))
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
    if address[2] != socket.PACKET_OUTGOING:
        continue
    stamp = time.time()
    for level, kind, data in ancillary:
        if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS:
            seconds, nanoseconds = struct.unpack("qq", data[:16])
            stamp = seconds + nanoseconds / 1e9
    if frame[12:14] == b"\\x08\\x06" and frame[20:22] == b"\\x00\\x01" and frame[38] == 192:
        seen.append("%.6f arp" % stamp)
    elif frame[12:14] == b"\\x86\\xdd" and frame[20] == 58 and frame[54] == 128 and frame[38] == 0xff:
        seen.append("%.6f echo6" % stamp)
print("\\n".join(seen))
"""

# Run in a device's namespace: one gratuitous ARP (a request for its own address) from eth0, after
# DELAY seconds. Refuses to send anywhere but in a lab's namespace.
GRATUITOUS = """
import socket, sys, time
sys.path.insert(0, sys.argv[1])
from vantrel_lab import topology
refusal = topology.inside_lab()
if refusal is not None:
    sys.exit("refusing to send: " + refusal)
mac = bytes.fromhex(sys.argv[2].replace(":", ""))
ip = socket.inet_aton(sys.argv[3])
time.sleep(float(sys.argv[4]))
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0806))
s.bind(("eth0", 0x0806))
s.send(b"\\xff" * 6 + mac + b"\\x08\\x06" + b"\\x00\\x01\\x08\\x00\\x06\\x04\\x00\\x01" + mac + ip + b"\\x00" * 6 + ip)
"""


# Run on the lab's computer: the helper (argv[1:]) with its standard output a pipe whose reader
# has already gone. Prints its exit code.
CLOSED = """
import os, subprocess, sys
r, w = os.pipe()
os.close(r)
print(subprocess.run(sys.argv[1:], stdout=w).returncode)
"""


def link_local(mac):
    """The EUI-64 link-local address a device forms from its MAC."""
    b = bytearray(bytes.fromhex(mac.replace(":", "")))
    b[0] ^= 0x02
    return str(ipaddress.IPv6Address(b"\xfe\x80" + b"\x00" * 6 + bytes(b[:3]) + b"\xff\xfe" + bytes(b[3:])))


def lines_of(stdout):
    return [line.split(" ") for line in stdout.splitlines()]


def listen(command, seconds, announcer):
    """Runs the helper (command) for a run of about seconds while COUNTER counts what eth0 sends and
    announcer sends one gratuitous ARP 1.5 s in; (result, [(time, kind)])."""
    counter = subprocess.Popen(lab.command("exec", "python3", "-c", COUNTER, str(seconds + 2)),
                               stdout=subprocess.PIPE, text=True)
    counter.stdout.readline()
    device = next(d for d in TOPOLOGY.devices if d["name"] == announcer)
    sender = subprocess.Popen(lab.command("devexec", announcer, "python3", "-c", GRATUITOUS, labtest.TOOLS,
                                          device["mac"], device["ip"], "1.5"), stderr=subprocess.PIPE, text=True)
    result = lab("exec", *command, check=False, timeout=seconds + 30)
    _, sender_error = sender.communicate(timeout=30)
    check("the gratuitous ARP was sent from %s" % announcer, sender.returncode == 0, sender_error)
    sent = counter.communicate(timeout=seconds + 30)[0]
    return result, [(float(t), kind) for t, kind in (line.split() for line in sent.splitlines() if line)]


def check_run(what, result, sent, announcer):
    words = lines_of(result.stdout)
    check(what + ": exit 0, done the last line and only there",
          result.returncode == 0 and words and words[-1] == ["done"] and
          sum(w == ["done"] for w in words) == 1,
          "exit %d: %s %s" % (result.returncode, result.stderr, result.stdout[-300:]))
    echo6 = {(w[1], w[2]) for w in words if w[0] == "echo6"}
    expected = {(link_local(d["mac"]), d["mac"]) for d in MACHINES if d.get("ipv6", True)}
    check(what + ": every lab device answered the all-nodes echo from its link-local address",
          expected <= echo6, sorted(expected - echo6))
    fresh = next(d for d in TOPOLOGY.devices if d["name"] == "fresh")
    factory = {(w[1], w[2]) for w in words if w[0] == "factory"}
    check(what + ": the foreign device at its factory address answered the factory probe",
          (fresh["ip"], fresh["mac"]) in factory, sorted(factory))
    device = next(d for d in TOPOLOGY.devices if d["name"] == announcer)
    check(what + ": the gratuitous ARP was heard", ["arp", device["ip"], device["mac"]] in words,
          [w for w in words if w[0] == "arp"])
    # What the lab's talking devices say by themselves, where the lab has them.
    for d in MACHINES:
        if d.get("announces"):
            check(what + ": %s's own ARP was heard" % d["name"],
                  ["arp", d["ip"], d["mac"]] in words, [w for w in words if w[0] == "arp"])
        if d.get("dhcp"):
            dhcp = ["dhcp", d["mac"], d["ip"] or "-", d["dhcp"]["hostname"].encode().hex(),
                    d["dhcp"]["vendor_class"].encode().hex()]
            check(what + ": %s's DHCP message was heard" % d["name"], dhcp in words,
                  [w for w in words if w[0] == "dhcp"])
        if d.get("lldp"):
            lldp = ["lldp", d["mac"], d["ip"], d["lldp"]["system_name"].encode().hex(),
                    d["lldp"]["system_description"].encode().hex()]
            check(what + ": %s's LLDP announcement was heard" % d["name"], lldp in words,
                  [w for w in words if w[0] == "lldp"])
    check(what + ": every line once", len(words) == len({tuple(w) for w in words}), result.stdout)
    arp = [t for t, kind in sent if kind == "arp"]
    frames = sorted(t for t, _ in sent)
    gaps = [b - a for a, b in zip(frames, frames[1:])]
    check(what + ": at most 100 ARP frames, each frame at least 20 ms after the one before",
          0 < len(arp) <= 100 and all(g >= 0.0195 for g in gaps),
          "%d ARP frames, %d echoes, smallest gap %.4f s" % (len(arp), len(sent) - len(arp), min(gaps or [-1])))
    check(what + ": the echo went out twice", sum(kind == "echo6" for _, kind in sent) == 2, sent)


def main():
    helper = os.path.abspath(sys.argv[1])
    copies = labtest.ReachableCopies()
    try:
        lab("up")
        # The computer without IPv6: no link-local address, so no echo, and the helper says so.
        lab("exec", "sysctl", "-q", "-w", "net.ipv6.conf.eth0.disable_ipv6=1")
        result, sent = listen([helper, "--listen", "--interface", "eth0", "--duration", "500", "--no-factory"], 5,
                              "nvr")
        check("no IPv6 link-local address: 'unavailable echo6', nothing sent, the run goes on",
              result.returncode == 0 and lines_of(result.stdout)[0] == ["unavailable", "echo6"] and
              lines_of(result.stdout)[-1] == ["done"] and not sent, "%s %s" % (result.stdout, sent))
        # IPv6 on the computer and every device, where the lab leaves it off; then, until duplicate
        # address detection ends, a link-local address answers nothing.
        on = ["sysctl", "-q", "-w", "net.ipv6.conf.all.disable_ipv6=0", "net.ipv6.conf.eth0.disable_ipv6=0"]
        lab("exec", *on)
        for d in MACHINES:
            if d.get("ipv6", True):
                lab("devexec", d["name"], *on)
        for _ in range(50):
            if "tentative" not in lab("exec", "ip", "-6", "addr").stdout:
                break
            time.sleep(0.1)
        time.sleep(2.0)

        for what, args, says in (
                ("no --duration", ["--listen", "--interface", "eth0"], "--duration is missing"),
                ("a duration of 100 ms", ["--listen", "--interface", "eth0", "--duration", "100"], "duration must be"),
                ("a non-Ethernet interface", ["--listen", "--interface", "lo", "--duration", "500"],
                 "lo is not an Ethernet adapter"),
                ("listening mixed with a sweep", ["--listen", "--interface", "eth0", "--duration", "500", "--first",
                                                  TOPOLOGY.first_address], "unknown option: --first")):
            result = lab("exec", helper, *args, check=False)
            check("refused, nothing written: " + what,
                  result.returncode == 2 and result.stdout == "" and says in result.stderr, result.stderr)

        result, sent = listen([helper, "--listen", "--interface", "eth0", "--duration", "4000"], 6, "quiet")
        check_run("as root", result, sent, "quiet")

        result, sent = listen([helper, "--listen", "--interface", "eth0", "--duration", "500", "--no-factory",
                               "--no-echo6"], 5, "mam")
        words = lines_of(result.stdout)
        check("--no-factory --no-echo6: nothing sent, the gratuitous ARP still heard",
              not sent and result.returncode == 0 and ["done"] == words[-1] and
              not any(w[0] in ("factory", "echo6") for w in words), "%s %s" % (sent, result.stdout))

        capable = copies.copy(helper, "capable/vantrel-arp-helper")
        if subprocess.run(["setcap", "cap_net_raw+ep", capable]).returncode != 0:
            print("SKIP: this file system refuses file capabilities")
            return labtest.SKIPPED
        watched = []
        counter = subprocess.Popen(lab.command("exec", "python3", "-c", COUNTER, "8"), stdout=subprocess.PIPE,
                                   text=True)
        counter.stdout.readline()
        announcer = next(d for d in TOPOLOGY.devices if d["name"] == "sendora")
        sender = subprocess.Popen(lab.command("devexec", "sendora", "python3", "-c", GRATUITOUS, labtest.TOOLS,
                                              announcer["mac"], announcer["ip"], "1.5"))
        process = subprocess.Popen(lab.command("exec", *NOBODY, capable, "--listen", "--interface", "eth0",
                                               "--duration", "4000"), stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True)
        time.sleep(2.0)
        # A helper that ended in between has no status: nothing to hold against it.
        watched += [s for s in map(labtest.status_of, labtest.processes_of(capable)) if s]
        out, err = process.communicate(timeout=40)
        sender.wait(timeout=30)
        sent = [(float(t), kind) for t, kind in (line.split() for line in
                                                 counter.communicate(timeout=30)[0].splitlines() if line)]
        result = subprocess.CompletedProcess(process.args, process.returncode, out, err)
        check_run("as nobody through the file capability", result, sent, "sendora")
        caps = [(int(s.get("CapEff", "f"), 16), int(s.get("CapPrm", "f"), 16)) for s in watched]
        check("nobody's listening helper holds no capability while it listens", caps == [(0, 0)], watched)

        # Nobody reads its output: nothing is sent, exit 4.
        counter = subprocess.Popen(lab.command("exec", "python3", "-c", COUNTER, "3"), stdout=subprocess.PIPE,
                                   text=True)
        counter.stdout.readline()
        result = lab("exec", "python3", "-c", CLOSED, helper, "--listen", "--interface", "eth0", "--duration", "500",
                     check=False)
        sent = [line for line in counter.communicate(timeout=30)[0].splitlines() if line]
        check("its output a pipe nobody reads: exit 4 and not a frame sent",
              result.stdout.strip() == "4" and not sent, "%r %r %s" % (result.stdout, result.stderr, sent))

        # The adapter goes down mid-run: the helper ends at once with exit 7, as a sweep does.
        process = subprocess.Popen(lab.command("exec", helper, "--listen", "--interface", "eth0", "--duration",
                                               "20000", "--no-echo6"), stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True)
        time.sleep(1.5)
        lab("exec", "ip", "link", "set", "eth0", "down")
        try:
            out, err = process.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            out, err = process.communicate()
        lab("exec", "ip", "link", "set", "eth0", "up")
        check("the adapter gone down mid-run ends the helper with exit 7 and one line saying so",
              process.returncode == 7 and "Network is down" in err and len(err.splitlines()) == 1,
              "exit %s: %r" % (process.returncode, err))
    finally:
        lab.down()
        copies.close()
    if report.failures:
        print("\n%d failure(s)" % len(report.failures))
    return report.code()


if __name__ == "__main__":
    labtest.run(main)
