#!/usr/bin/env python3
"""The window stopped from outside (SIGINT or SIGTERM: a terminal's Ctrl-C, a session that ends,
a script): it ends as when it is closed, with 128 + the signal's number (130, 143), and leaves no
vendor table in the scratch folder, whenever the signal comes, early in the start too.

The window runs on Qt's offscreen platform, on the installer's computer of a lab of the test's
own (this script runs itself there with --inside, and refuses to start the window anywhere else,
so that it sees the lab's adapters, never the host's). Nothing presses Start. Needs root; exits 77
(skipped) otherwise.
usage: WindowSignalLabTest.py VANTREL
"""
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

EARLY_RUNS = 10
# The window writes the vendor table's copy some 40 to 100 ms into its start, depending on the
# machine; the early signals are spread over this span.
EARLY_SPAN = 0.250
lab = labtest.Lab("vtwsig", capture=False)
report = labtest.Report()


def start(program, runtime):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "TMPDIR")}
    env.update(QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=runtime)
    return subprocess.Popen([program], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, preexec_fn=default_dispositions)


def default_dispositions():
    """A program started ignoring SIGINT (as a background job of a script is) rightly keeps ignoring
    it: the runs here start with both signals at their defaults, whatever this test was started with."""
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    signal.signal(signal.SIGTERM, signal.SIG_DFL)


def left(runtime):
    folder = os.path.join(runtime, "vantrel")
    return sorted(os.listdir(folder)) if os.path.isdir(folder) else []


def stopped_once_up(program, root):
    for sig in (signal.SIGINT, signal.SIGTERM):
        name = signal.Signals(sig).name
        runtime = tempfile.mkdtemp(prefix=name + "-", dir=root)
        window = start(program, runtime)
        table = os.path.join(runtime, "vantrel", "MAC-Vendors.tps")
        deadline = time.monotonic() + 30
        while not os.path.exists(table) and window.poll() is None and time.monotonic() < deadline:
            time.sleep(0.01)
        if not report.check("%s: the window unpacked its vendor table" % name, os.path.exists(table)):
            window.kill()
            print(window.communicate()[1][-500:])
            continue
        time.sleep(0.5)  # its event loop runs by now
        window.send_signal(sig)
        try:
            _, err = window.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            window.kill()
            _, err = window.communicate()
        report.compare("%s: the window ends with %d" % (name, 128 + sig), window.returncode, 128 + sig)
        report.compare("%s: the window leaves no vendor table" % name, left(runtime), [])


def stopped_early(program, root):
    runtime = tempfile.mkdtemp(prefix="early-", dir=root)
    leftovers, codes = [], set()
    step = EARLY_SPAN / EARLY_RUNS
    for run in range(EARLY_RUNS):
        moment = (run + random.random()) * step
        window = start(program, runtime)
        time.sleep(moment)
        window.send_signal(signal.SIGTERM)
        window.communicate(timeout=30)
        codes.add(window.returncode)
        if left(runtime) and not leftovers:
            leftovers = ["%.1f ms" % (moment * 1000), *left(runtime)]
    # Before its handler exists the signal ends the program (-15), with nothing on disk yet.
    report.check("SIGTERM early in the start, %d times: exit 143 or ended by the signal" % EARLY_RUNS,
                 codes <= {143, -signal.SIGTERM}, "exit codes %s" % sorted(codes))
    report.compare("SIGTERM early in the start, %d times: nothing left after any (first after a signal at)"
                   % EARLY_RUNS, leftovers, [])


def inside(program):
    root = tempfile.mkdtemp(prefix="vantrel-window-signals-")
    try:
        stopped_once_up(program, root)
        stopped_early(program, root)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return report.code()


if __name__ == "__main__":
    labtest.run_inside(lab, inside, "open the window")
