"""What the Python lab tests share: where the tree is, their lab, the root check, the
command that runs a program as nobody, and their checks' report.

A test imports it after putting this folder on its path, runs everything that sends through
its lab (Lab: tools/lab with a prefix of its own, so that tests run side by side), and ends
with run(main), which skips it (exit 77, what CTest takes for skipped) unless it runs as root.
"""

import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TOOLS = os.path.join(ROOT, "tools")
LAB = os.path.join(TOOLS, "lab")
sys.path.insert(0, TOOLS)
from vantrel_lab import topology  # noqa: E402  (it lives in the tools folder just put on the path)

TOPOLOGY = topology.load()
IDENTITY_FIELDS = topology.IDENTITY_FIELDS
SKIPPED = 77
NOBODY_ID = 65534
# An ordinary user, as a test runs it: no groups, no capability it could hand on.
NOBODY = ["setpriv", "--reuid=%d" % NOBODY_ID, "--regid=%d" % NOBODY_ID, "--clear-groups", "--inh-caps=-all"]


class Lab:
    """tools/lab --prefix NAME<pid>: calls give the finished process (check: raise when it fails;
    capture: its output as text, else it goes where the test's goes)."""

    def __init__(self, name, capture=True, timeout=None):
        self.prefix = "%s%d" % (name, os.getpid())
        self.capture = capture
        self.timeout = timeout

    def command(self, *args):
        return [LAB, "--prefix", self.prefix, *args]

    def __call__(self, *args, check=True, capture=None, timeout=None):
        pipe = subprocess.PIPE if (self.capture if capture is None else capture) else None
        return subprocess.run(self.command(*args), check=check, text=True, errors="replace", stdout=pipe,
                              stderr=pipe, timeout=timeout or self.timeout)

    def down(self):
        self("down", check=False)


class Report:
    """Each check's line ("ok" or "FAIL" and what it checks), and the failures for the exit code."""

    def __init__(self):
        self.failures = []

    def check(self, what, ok, detail=""):
        if ok:
            print("ok    " + what)
        else:
            self.fail(what, detail)
        return ok

    def compare(self, what, got, expected):
        return self.check(what, got == expected, "got      %s\n      expected %s" % (got, expected))

    def fail(self, what, detail=""):
        self.failures.append(what)
        print("FAIL  %s%s" % (what, "\n      " + str(detail) if detail != "" else ""))

    def code(self):
        return 1 if self.failures else 0


def run(main, why="lab tests need root"):
    """Exits with main's code; skipped without root (the lab's namespaces need it)."""
    if os.geteuid() != 0:
        print("SKIP: " + why)
        sys.exit(SKIPPED)
    sys.exit(main())
