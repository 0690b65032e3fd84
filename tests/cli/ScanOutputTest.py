#!/usr/bin/env python3
"""vantrel-scan's standard output, where a list is saved (> list.json), must take all of what is
printed, or the program says so on standard error and exits 5: never exit 0 over an empty or cut
file. --help is the output printed without a sweep, so nothing here goes near a network; the sweep's
list gets the same checks in ScanExitLabTest.py, inside a lab.

usage: ScanOutputTest.py VANTREL_SCAN
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import labtest  # noqa: E402

NOT_WRITTEN = 5
report = labtest.Report()


def close_stdout():
    os.close(1)


def main():
    scanner = sys.argv[1]
    with tempfile.TemporaryDirectory() as scratch:
        saved = os.path.join(scratch, "usage.txt")
        # (what, where stdout goes, exit code, stderr must hold)
        cases = [
            ("--help into a file prints the whole usage and exits 0", "file", 0, ""),
            ("--help into /dev/full is reported, exit 5", "/dev/full", NOT_WRITTEN, "No space left on device"),
            ("--help with standard output closed is reported, exit 5", "closed", NOT_WRITTEN,
             "could not be written to standard output"),
        ]
        for what, target, code, err in cases:
            if target == "closed":
                result = subprocess.run([scanner, "--help"], stdin=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                        text=True, preexec_fn=close_stdout, timeout=60)
            else:
                with open(saved if target == "file" else target, "w") as out:
                    result = subprocess.run([scanner, "--help"], stdin=subprocess.DEVNULL, stdout=out,
                                            stderr=subprocess.PIPE, text=True, timeout=60)
            lines = result.stderr.splitlines()
            ok = result.returncode == code and (err in result.stderr if err else not lines)
            if code != 0:
                ok = ok and len(lines) == 1 and lines[0].startswith("vantrel-scan: ")
            else:
                with open(saved) as f:
                    usage = f.read()
                piped = subprocess.run([scanner, "--help"], stdout=subprocess.PIPE, text=True, timeout=60).stdout
                ok = ok and usage.startswith("usage: vantrel-scan") and usage == piped
            report.check(what, ok, "exit %d, stderr %r" % (result.returncode, result.stderr))
    return report.code()


if __name__ == "__main__":
    sys.exit(main())
