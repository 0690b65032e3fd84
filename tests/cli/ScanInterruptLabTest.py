#!/usr/bin/env python3
"""vantrel-scan stopped from outside, on the installer's computer of a lab of the test's own:

- SIGINT or SIGTERM in the middle of a slow sweep: the devices found until then are printed as a
  list, the exit status is 128 + the signal's number (130, 143), and the vendor table is gone;
- SIGTERM at random moments of the start, again and again: nothing is left in the scratch folder
  after any of them;
- SIGKILL at random moments of the start, again and again: whatever the killed runs left is gone
  once the next run has ended.

The runs are started from inside the lab (this script runs itself there with --inside, and
refuses to start a sweep anywhere else). Needs root; exits 77 (skipped) otherwise.
usage: ScanInterruptLabTest.py VANTREL_SCAN
"""
import ipaddress
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import labtest  # noqa: E402

TOPOLOGY = labtest.TOPOLOGY
EARLY_RUNS = 20
# The vendor table's copy is written some 25 to 80 ms into a run, depending on the machine: the
# early signals come at random moments spread over this span, so that several land on the copy.
EARLY_SPAN = 0.150
lab = labtest.Lab("vtstop", capture=False)
report = labtest.Report()


def default_dispositions():
    """A program started ignoring SIGINT (as a background job of a script is) rightly keeps ignoring
    it: the runs here start with both signals at their defaults, whatever this test was started with."""
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    signal.signal(signal.SIGTERM, signal.SIG_DFL)


def answering():
    """The addresses of the computer's subnet that answer ping, lowest first."""
    found = {d["ip"] for d in TOPOLOGY.local_devices if not d["ignores_ping"]}
    return sorted(found, key=ipaddress.ip_address)


class Scratch:
    """A runtime folder of its own for each scenario: the scanner's table lands in FOLDER/vantrel."""

    def __init__(self, root, name):
        self.runtime = os.path.join(root, name)
        os.mkdir(self.runtime, 0o700)
        self.folder = os.path.join(self.runtime, "vantrel")

    def left(self):
        return sorted(os.listdir(self.folder)) if os.path.isdir(self.folder) else []

    def start(self, scanner, *args):
        env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime)
        env.pop("TMPDIR", None)
        return subprocess.Popen([scanner, "--format", "json", *args, TOPOLOGY.first_address], env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                preexec_fn=default_dispositions)

    def wait_for_table(self, process, within=15.0):
        table = os.path.join(self.folder, "MAC-Vendors.tps")
        deadline = time.monotonic() + within
        while time.monotonic() < deadline and process.poll() is None:
            if os.path.exists(table):
                return True
            time.sleep(0.005)
        return False


def interrupted_mid_sweep(scanner, root):
    early, late = answering()[0], answering()[-1]
    # (signal, extra arguments)
    cases = [(signal.SIGINT, []), (signal.SIGTERM, ["--no-identity"])]
    for sig, extra in cases:
        name = signal.Signals(sig).name
        scratch = Scratch(root, "mid-" + name)
        # 10 ms between two probes: the sweep reaches .254 some 2.5 s after it began.
        process = scratch.start(scanner, "--pace", "10", *extra)
        if not scratch.wait_for_table(process):
            process.kill()
            report.fail("%s mid-sweep: the vendor table never appeared" % name, process.communicate()[1])
            continue
        time.sleep(1.0)
        process.send_signal(sig)
        out, err = process.communicate(timeout=60)
        try:
            listed = {d["ip"] for d in json.loads(out)}
        except ValueError:
            listed = None
        report.compare("%s mid-sweep exits %d" % (name, 128 + sig), process.returncode, 128 + sig)
        report.check("%s mid-sweep prints the devices found until then (%s), not later ones (%s)" % (name, early, late),
                     listed is not None and early in listed and late not in listed, "stdout %r" % out[-400:])
        report.check("%s mid-sweep says so in one line" % name,
                     err.strip() == "vantrel-scan: interrupted by %s: the list holds the devices found until then."
                     % name, "stderr %r" % err)
        report.compare("%s mid-sweep leaves no vendor table" % name, scratch.left(), [])


def early_moments():
    """EARLY_RUNS random moments, one in each of as many equal parts of EARLY_SPAN."""
    step = EARLY_SPAN / EARLY_RUNS
    return [(run + random.random()) * step for run in range(EARLY_RUNS)]


def early_signals(scanner, root):
    scratch = Scratch(root, "early-SIGTERM")
    left, codes = [], set()
    for moment in early_moments():
        process = scratch.start(scanner, "--pace", "10", "--no-identity")
        time.sleep(moment)
        process.send_signal(signal.SIGTERM)
        process.communicate(timeout=60)
        codes.add(process.returncode)
        if scratch.left() and not left:
            left = ["%.1f ms" % (moment * 1000), *scratch.left()]
    # Before its handler exists the signal ends the program (-15), with nothing on disk yet.
    report.check("SIGTERM early in a run, %d times: exit 143 or ended by the signal" % EARLY_RUNS,
                 codes <= {143, -signal.SIGTERM}, "exit codes %s" % sorted(codes))
    report.compare("SIGTERM early in a run, %d times: nothing left after any (first after a signal at)" % EARLY_RUNS,
                   left, [])

    scratch = Scratch(root, "early-SIGKILL")
    for moment in early_moments():
        process = scratch.start(scanner, "--pace", "10", "--no-identity")
        time.sleep(moment)
        process.kill()
        process.communicate(timeout=60)
    after = scratch.start(scanner, "--count", "1", "--no-identity")
    after.communicate(timeout=60)
    report.compare("SIGKILL early in a run, %d times: the next run ends normally" % EARLY_RUNS, after.returncode, 0)
    report.compare("SIGKILL early in a run, %d times: nothing left once the next run has ended" % EARLY_RUNS,
                   scratch.left(), [])


def inside(scanner):
    root = tempfile.mkdtemp(prefix="vantrel-interrupt-")
    try:
        interrupted_mid_sweep(scanner, root)
        early_signals(scanner, root)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return report.code()


if __name__ == "__main__":
    labtest.run_inside(lab, inside, "sweep")
