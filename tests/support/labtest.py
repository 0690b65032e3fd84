"""What the Python lab tests share: where the tree is, their lab, the root check, the
command that runs a program as nobody and the copies of the build nobody can run, and their
checks' report.

A test imports it after putting this folder on its path, runs everything that sends through
its lab (Lab: tools/lab with a prefix of its own, so that tests run side by side), and ends
with run(main), which skips it (exit 77, what CTest takes for skipped) unless it runs as root.
"""

import contextlib
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TOOLS = os.path.join(ROOT, "tools")
LAB = os.path.join(TOOLS, "lab")
sys.path.insert(0, TOOLS)
from vantrel_lab import topology  # noqa: E402  (it lives in the tools folder just put on the path)

TOPOLOGY = topology.load()
IDENTITY_FIELDS = topology.IDENTITY_FIELDS
# What the range sweeps' identity checks compare: what WS-Discovery, the web page and reverse DNS
# tell. What the ways of discovery add (maker, serial, IPv6 address, the ways that heard a device)
# is the discovery test's.
SWEEP_IDENTITY_FIELDS = ("name", "model", "title", "server", "dns", "onvif")


def sweep_identity(method, listed):
    """(ip, mac) -> what a sweep by method lists of each machine of the computer's subnet, in
    SWEEP_IDENTITY_FIELDS. SSDP and mDNS answer in every sweep too; a misbehaving device names
    itself whatever it likes there, so its name is taken as listed."""
    wanted = {}
    for key, fields in TOPOLOGY.expected_identity(method, ways=("ssdp", "mdns")).items():
        wanted[key] = {f: fields.get(f, "") for f in SWEEP_IDENTITY_FIELDS}
    for d in TOPOLOGY.all_devices:
        key = (d["ip"], d["mac"])
        if TOPOLOGY.misbehaves(d) and key in wanted and key in listed:
            wanted[key]["name"] = listed[key].get("name", "")
    return wanted


SKIPPED = 77
NOBODY_ID = 65534
# An ordinary user, as a test runs it: no groups, no capability it could hand on.
NOBODY = ["setpriv", "--reuid=%d" % NOBODY_ID, "--regid=%d" % NOBODY_ID, "--clear-groups", "--inh-caps=-all"]


class Lab:
    """tools/lab --prefix NAME<pid>: calls give the finished process (check: raise when it fails;
    capture: its output as text, else it goes where the test's goes). vlan: up() builds the camera
    VLAN too (TOPOLOGY.vlan)."""

    def __init__(self, name, capture=True, timeout=None, vlan=False):
        self.prefix = "%s%d" % (name, os.getpid())
        self.capture = capture
        self.timeout = timeout
        self.vlan = vlan

    def up(self):
        return self("up", *(["--vlan"] if self.vlan else []))

    def command(self, *args):
        return [LAB, "--prefix", self.prefix, *args]

    def __call__(self, *args, check=True, capture=None, timeout=None):
        pipe = subprocess.PIPE if (self.capture if capture is None else capture) else None
        return subprocess.run(self.command(*args), check=check, text=True, errors="replace", stdout=pipe,
                              stderr=pipe, timeout=timeout or self.timeout)

    def down(self):
        self("down", check=False)

    def without_ipv4(self):
        """The computer without its IPv4 address for the with block (tools/lab address off), given
        back at its end whatever happened."""
        return computer_without_ipv4(self)


@contextlib.contextmanager
def computer_without_ipv4(lab=None):
    """The lab's computer with no IPv4 address on eth0 (nor the route through it) for the with
    block, and both back at its end. From the host through lab (a Lab); without one, in this
    process's own namespace, which must be the lab's computer (run_inside's "--inside" side)."""
    if lab is not None:
        lab("address", "off")
        try:
            yield
        finally:
            lab("address", "on")
        return
    refusal = topology.inside_lab()
    if refusal is not None:
        raise RuntimeError("refusing to change an adapter outside the lab: " + refusal)
    eth0, route = TOPOLOGY.computer["eth0"], TOPOLOGY.computer["route"]
    subprocess.run(["ip", "-4", "addr", "flush", "dev", "eth0"], check=True)
    try:
        yield
    finally:
        subprocess.run(["ip", "-batch", "-"], check=True, text=True,
                       input="addr replace %s/%d dev eth0\nroute replace %s via %s dev eth0\n"
                       % (eth0["address"], eth0["prefix"], route["to"], route["via"]))


class FrameCount:
    """The ARP requests the lab's computer sends on its eth0 during a with block (tools/lab-site
    frames, run on the computer by on_computer, a command prefix such as lab.command("exec"); it
    sends nothing): .result once the block has ended, the counter's JSON (frames, sliding: the
    most in any one second, targets, repeated, own, ...)."""

    def __init__(self, on_computer):
        self.command = [*on_computer, sys.executable, "-Es", os.path.join(TOOLS, "lab-site"), "frames", "eth0",
                        TOPOLOGY.computer["eth0"]["mac"]]
        self.result = None

    def __enter__(self):
        self.process = subprocess.Popen(self.command, stdout=subprocess.PIPE, text=True)
        if self.process.stdout.readline().strip() != "ready":
            self.process.kill()
            raise RuntimeError("the frame counter did not start on the lab's computer")
        return self

    def __exit__(self, *_):
        time.sleep(0.1)  # the last frames' copies reach the counter's socket
        self.process.terminate()
        out, _ = self.process.communicate(timeout=60)
        self.result = json.loads(out)


def processes_of(path):
    """Pids of the processes running the program at path (a helper left behind, or not)."""
    pids = []
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                if os.readlink("/proc/%s/exe" % name) == path:
                    pids.append(int(name))
            except OSError:
                pass
    return pids


def status_of(pid):
    """The fields of /proc/PID/status (VmHWM, CapEff...), empty when the process is gone."""
    fields = {}
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                key, _, value = line.partition(":")
                fields[key] = value.strip()
    except OSError:
        pass
    return fields


def why_unreachable(path, user=NOBODY_ID, group=NOBODY_ID):
    """None when user (with group, no other groups) can reach and run path; else one line that
    names the cause."""
    who = "nobody" if user == NOBODY_ID else "uid %d" % user
    target = os.path.abspath(path)
    walked = "/"
    for part in [""] + target.strip("/").split("/"):
        walked = os.path.join(walked, part)
        try:
            st = os.stat(walked)
        except OSError:
            return "%s cannot reach %s: %s is missing" % (who, path, walked)
        shift = 6 if st.st_uid == user else 3 if st.st_gid == group else 0
        if not st.st_mode >> shift & 1:
            if stat.S_ISDIR(st.st_mode):
                return "%s cannot reach %s: %s is %04o (owner %d)" % (
                    who, path, walked, st.st_mode & 0o7777, st.st_uid)
            return "%s cannot run %s: it is %04o (owner %d)" % (who, path, st.st_mode & 0o7777, st.st_uid)
    return None


class ReachableCopies:
    """Copies of the build's files for a test that runs them as nobody. A build under a folder
    only its owner may enter (a clone in /root, 0700) is out of nobody's reach, and a test must
    not change the permissions of anybody's clone: the copies live in a 0755 folder of their own
    under the system's temporary folder, removed by close() (or at the end of a with block).
    Where no such folder can be had, the test fails at once with one line that names the cause."""

    def __init__(self, user=NOBODY_ID, group=NOBODY_ID):
        self.user, self.group = user, group
        # The first temporary folder the user can reach and run programs from; one that also
        # honours file capabilities (no nosuid) before one that does not.
        candidates = list(dict.fromkeys([tempfile.gettempdir(), "/tmp", "/var/tmp"]))
        why, chosen = None, None
        for need_suid in (True, False):
            for candidate in candidates:
                wrong = why_unreachable(candidate, user, group)
                flags = os.statvfs(candidate).f_flag if wrong is None else 0
                if wrong is None and flags & os.ST_NOEXEC:
                    wrong = "%s is mounted noexec" % candidate
                if wrong is not None:
                    why = why or wrong
                elif not need_suid or not flags & os.ST_NOSUID:
                    chosen = candidate
                    break
            if chosen:
                break
        if chosen is None:
            print("FAIL  no temporary folder from which nobody may run copies of the build: %s" % why)
            sys.exit(1)
        self.folder = tempfile.mkdtemp(prefix="vantrel-copies-", dir=chosen)
        os.chmod(self.folder, 0o755)

    def path(self, relative):
        """Where relative lies in the folder; the folders on the way are made, 0755."""
        target = os.path.join(self.folder, relative)
        folder = os.path.dirname(target)
        os.makedirs(folder, exist_ok=True)
        while folder != self.folder:
            os.chmod(folder, 0o755)
            folder = os.path.dirname(folder)
        return target

    def copy(self, file, relative):
        """The copy of file at relative (e.g. "bin/vantrel-scan"), 0755, checked to be reachable."""
        target = self.path(relative)
        shutil.copy(file, target)
        os.chmod(target, 0o755)
        return self.reachable(target)

    def write(self, relative, text):
        """A script of the test's at relative, 0755."""
        target = self.path(relative)
        with open(target, "w") as f:
            f.write(text)
        os.chmod(target, 0o755)
        return self.reachable(target)

    def reachable(self, target):
        wrong = why_unreachable(target, self.user, self.group)
        if wrong is not None:
            print("FAIL  " + wrong)
            sys.exit(1)
        return target

    def close(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()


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


def run_inside(lab, inside, refusing, timeout=600):
    """A test that runs wholly inside its lab: run as `SCRIPT PROGRAM`, it brings the lab up and
    runs itself again in the lab's namespace as `SCRIPT --inside PROGRAM`, where inside(PROGRAM)
    runs once the namespace is known to be the lab's (refusing: what it would not do elsewhere,
    "sweep"). Skipped without root; exits with the test's code."""
    def main():
        if sys.argv[1] == "--inside":
            refusal = topology.inside_lab()
            if refusal is not None:
                print("FAIL  refusing to %s: %s" % (refusing, refusal))
                return 1
            return inside(sys.argv[2])
        try:
            lab.up()
            return lab("exec", sys.executable, os.path.abspath(sys.argv[0]), "--inside",
                       os.path.abspath(sys.argv[1]), check=False, timeout=timeout).returncode
        finally:
            lab.down()
    run(main)
