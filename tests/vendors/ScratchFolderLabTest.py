#!/usr/bin/env python3
"""vantrel-scan runs that share a scratch folder, on the installer's computer of a lab of the test's own.

- Eight runs of one user started at the same moment each name every device's maker.
- A root run that inherited a user's runtime folder (su, sudo -E) leaves that
  user's later runs working, without an error.
- A root run whose per-user folder somebody else created first still names
  every maker, says nothing, and leaves no folder of its own behind.

Every sweep runs inside the lab (tools/lab exec). Needs root; exits 77 (skipped) otherwise.
usage: ScratchFolderLabTest.py VANTREL_SCAN
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import labtest  # noqa: E402

TOPOLOGY = labtest.TOPOLOGY
NOBODY = labtest.NOBODY_ID
PARALLEL = 8
lab = labtest.Lab("vtfiles")
report = labtest.Report()


def environment(**values):
    env = {k: v for k, v in os.environ.items() if k not in ("XDG_RUNTIME_DIR", "TMPDIR")}
    env.update({k: v for k, v in values.items() if v is not None})
    return env


def start_scan(scanner, env, as_user=None):
    command = lab.command("exec")
    if as_user is not None:
        command += ["setpriv", "--reuid=%d" % as_user, "--regid=%d" % as_user, "--clear-groups", "--"]
    command += [scanner, "--format", "json", "--method", "ping", "--pace", "2", TOPOLOGY.first_address]
    return subprocess.Popen(command, env=env, text=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def finish(process):
    out, err = process.communicate(timeout=120)
    try:
        rows = {d["ip"]: d["description"] for d in json.loads(out)} if process.returncode == 0 else {}
    except ValueError:
        rows = {}
    return rows, err.strip()


def expected_descriptions():
    rows = TOPOLOGY.expected_rows(lambda d: d["expect"], lambda d: not d["ignores_ping"])
    # Devices sharing an address are of one maker family: one description fits either.
    assert all(len(r) == 1 for r in rows.values()), rows
    expected = {ip: r.pop() for ip, r in rows.items()}
    expected[TOPOLOGY.router["lan"]["address"]] = ""
    expected[TOPOLOGY.computer["eth0"]["address"]] = ""
    return expected


def check(what, rows, err, expected):
    missing = sorted((ip, want, rows.get(ip)) for ip, want in expected.items() if rows.get(ip) != want)
    report.check(what, rows == expected and not err, "differs  %s\n      stderr   %s" % (missing, err or "(nothing)"))


def main():
    if shutil.which("setpriv") is None:
        print("SKIP: setpriv (util-linux) is missing")
        return labtest.SKIPPED
    expected = expected_descriptions()
    scratch = tempfile.mkdtemp(prefix="vantrel-lab-scratch-")
    # Every run, root's and the user's, is of one copy that the user can reach: the build may
    # lie where nobody cannot go.
    copies = labtest.ReachableCopies()
    try:
        scanner = copies.copy(sys.argv[1], "bin/vantrel-scan")
        lab("up")
        lab("exec", "ip", "neigh", "flush", "all")

        # One user's runs started together, in one runtime folder.
        runtime = os.path.join(scratch, "runtime-root")
        os.mkdir(runtime, 0o700)
        for batch in range(2):
            runs = [start_scan(scanner, environment(XDG_RUNTIME_DIR=runtime)) for _ in range(PARALLEL)]
            for i, run in enumerate(runs):
                rows, err = finish(run)
                check("batch %d, run %d of %d started together names every maker" % (batch + 1, i + 1, PARALLEL),
                      rows, err, expected)
        leftovers = os.listdir(os.path.join(runtime, "vantrel"))
        if leftovers:
            report.fail("the runs left files behind: %s" % leftovers)

        # root with a user's runtime folder, then that user.
        user_runtime = os.path.join(scratch, "runtime-nobody")
        os.mkdir(user_runtime, 0o700)
        os.chown(user_runtime, NOBODY, NOBODY)
        os.chmod(scratch, 0o755)
        rows, err = finish(start_scan(scanner, environment(XDG_RUNTIME_DIR=user_runtime, TMPDIR=scratch)))
        check("root with another user's runtime folder names every maker", rows, err, expected)
        rows, err = finish(start_scan(scanner, environment(XDG_RUNTIME_DIR=user_runtime), as_user=NOBODY))
        check("that user's own run afterwards names every maker, without an error", rows, err, expected)

        # root whose predictable per-user folder another user created first.
        shared_tmp = os.path.join(scratch, "tmp")
        os.mkdir(shared_tmp)
        os.chmod(shared_tmp, 0o1777)
        planted = os.path.join(shared_tmp, "vantrel-0")
        os.mkdir(planted, 0o700)
        os.chown(planted, NOBODY, NOBODY)
        rows, err = finish(start_scan(scanner, environment(TMPDIR=shared_tmp)))
        check("root with its per-user folder planted by another user names every maker", rows, err, expected)
        if os.listdir(shared_tmp) != ["vantrel-0"]:
            report.fail("the fresh folder was not removed: %s" % os.listdir(shared_tmp))
    finally:
        lab.down()
        shutil.rmtree(scratch, ignore_errors=True)
        copies.close()
    return report.code()


if __name__ == "__main__":
    labtest.run(main)
