#!/usr/bin/env python3
"""The Debian package on this machine: built, installed, used and purged.

Builds it from the source tree with tools/build-deb (lintian included), installs it with
apt-get, dependencies resolved, and then, as nobody inside a lab of the test's own:
vantrel-scan --method arp finds the lab's devices through the installed capability helper, and
the installed window starts on a virtual display with its title. Checks the polkit action,
the menu entry and the maintainer script's word when a file system cannot hold the
capability; then purges the package and checks that nothing it installed is left.

Root only (exits 77 otherwise). It changes the machine's packages, so it refuses to run when
vantrel is already installed, and it always purges what it installed.
usage: PackageInstallTest.py OUTPUT_FOLDER
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import labtest  # noqa: E402

ROOT = labtest.ROOT
TOPOLOGY = labtest.TOPOLOGY
# Nothing of the test run's own choices (./test.sh puts Qt on its offscreen platform) reaches the user.
NOBODY = ["env", "-u", "VANTREL_ARP_HELPER", "-u", "VANTREL_BROWSER_MODULE", "-u", "QT_QPA_PLATFORM",
          "HOME=/nonexistent", *labtest.NOBODY]
APP_ID = "org.vantrel.Vantrel"
lab = labtest.Lab("vtpkg", timeout=120)
report = labtest.Report()
check = report.check
timings = []


def run(*args, check=True, timeout=600, **kw):
    return subprocess.run(args, check=check, text=True, errors="replace", stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=timeout, **kw)


def timed(what, *args, timeout=1800, cwd=None):
    began = time.monotonic()
    result = subprocess.run(args, text=True, errors="replace", stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            timeout=timeout, cwd=cwd, env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
    timings.append((what, time.monotonic() - began))
    return result


def installed():
    got = run("dpkg-query", "-W", "-f=${Status}", "vantrel", check=False)
    return got.returncode == 0 and "installed" in got.stdout.split()


def main():
    output = os.path.abspath(sys.argv[1])
    if installed():
        print("FAIL  vantrel is already installed on this machine; this test would replace it. "
              "Remove it first: apt-get purge vantrel")
        return 1
    multiarch = run("dpkg-architecture", "-qDEB_HOST_MULTIARCH").stdout.strip()
    parts = "/usr/lib/%s/vantrel" % multiarch
    helper = parts + "/vantrel-arp-helper"
    expected = ["/usr/bin/vantrel", "/usr/bin/vantrel-scan", helper, parts + "/vantrel-browser.so",
                "/usr/share/applications/%s.desktop" % APP_ID, "/usr/share/metainfo/%s.metainfo.xml" % APP_ID,
                "/usr/share/polkit-1/actions/org.vantrel.policy", "/usr/share/man/man1/vantrel.1.gz",
                "/usr/share/man/man1/vantrel-scan.1.gz", "/usr/share/doc/vantrel/copyright",
                "/usr/share/icons/hicolor/scalable/apps/%s.svg" % APP_ID] + [
                    "/usr/share/icons/hicolor/%dx%d/apps/%s.png" % (s, s, APP_ID) for s in (48, 128, 256)]

    shutil.rmtree(output, ignore_errors=True)
    built = timed("tools/build-deb (from a clean copy of the tree, lintian included)",
                  os.path.join(ROOT, "tools", "build-deb"), "--output", output)
    lint = os.path.join(output, "lintian.txt")
    print("      lintian: " + (open(lint).read().strip().replace("\n", "\n      ") if os.path.exists(lint) else "-"))
    if built.returncode != 0:
        print(built.stdout[-6000:])
        check("tools/build-deb builds the package and lintian finds no error or warning", False,
              "exit %d (the end of its output above)" % built.returncode)
        return 1
    check("tools/build-deb builds the package and lintian finds no error or warning", True)
    deb = next(os.path.join(output, f) for f in sorted(os.listdir(output)) if f.startswith("vantrel_")
               and f.endswith(".deb"))
    listing = run("dpkg-deb", "-c", deb).stdout
    shipped = {line.split()[5].lstrip(".") for line in listing.splitlines()}
    print("      %s, %d KiB:" % (os.path.basename(deb), os.path.getsize(deb) // 1024))
    for path in sorted(p for p in shipped if not p.endswith("/")):
        print("        " + path)
    check("the package holds the programs, the helper, the module, the menu entry, icons, metainfo, "
          "polkit action and manual pages", set(expected) <= shipped, sorted(set(expected) - shipped))
    depends = run("dpkg-deb", "-f", deb, "Depends").stdout
    recommends = run("dpkg-deb", "-f", deb, "Recommends").stdout
    check("its dependencies come from the libraries it links (Qt, libnl, SQLite) and libcap2-bin",
          all(lib in depends for lib in ("libqt6core6", "libqt6webenginewidgets6", "libnl-route-3-200",
                                         "libsqlite3-0", "libcap2-bin")), depends)
    check("it recommends what only some functions need",
          {r.strip() for r in recommends.split(",")} == {"nftables", "pkexec", "polkitd", "xdg-utils"}, recommends)

    lab_up = False
    listed = []
    try:
        install = ["apt-get", "install", "-y", "-q", "-o", "DPkg::Lock::Timeout=300", "./" + os.path.basename(deb)]
        got = timed("apt-get install ./%s" % os.path.basename(deb), *install, timeout=900, cwd=output)
        if got.returncode != 0:
            # The machine's package lists may be missing or stale: once more after an update.
            run("apt-get", "-q", "-o", "DPkg::Lock::Timeout=300", "update", check=False, timeout=900)
            got = timed("apt-get install, after apt-get update", *install, timeout=900, cwd=output)
        check("apt-get installs it with its dependencies", got.returncode == 0 and installed(), got.stdout[-3000:])
        if not installed():
            return 1
        listed = run("dpkg", "-L", "vantrel").stdout.split("\n")
        listed = [p for p in listed if p.startswith("/")]

        caps = run("getcap", helper, check=False).stdout
        check("the maintainer script gave the helper CAP_NET_RAW", "cap_net_raw=ep" in caps, caps or "no capability")
        # An upgrade unpacks a new file, without the capability: the script gives it again.
        got = timed("dpkg -i of the same package again (an upgrade's steps)", "dpkg", "-i", deb, timeout=300)
        caps = run("getcap", helper, check=False).stdout
        check("... and again after the package is unpacked anew", got.returncode == 0 and "cap_net_raw=ep" in caps,
              "exit %d, getcap: %s\n%s" % (got.returncode, caps or "no capability", got.stdout[-2000:]))
        missing = [f for f in ("/usr/bin/vantrel", "/usr/bin/vantrel-scan", helper, parts + "/vantrel-browser.so")
                   if "not found" in run("ldd", f, check=False).stdout]
        check("every library the programs and the module link is installed", not missing, missing)

        policy = ET.parse("/usr/share/polkit-1/actions/org.vantrel.policy").getroot()
        action = policy.find("action[@id='org.vantrel.run-as-admin']")
        path = action.find("annotate[@key='org.freedesktop.policykit.exec.path']").text if action is not None else None
        check("the polkit action names the installed program, which is there",
              path == "/usr/bin/vantrel" and os.access(path, os.X_OK), path)
        entry = dict(line.strip().split("=", 1) for line in open(expected[4]) if "=" in line)
        check("the menu entry starts the installed program and names its icon",
              shutil.which(entry.get("Exec", "")) == "/usr/bin/vantrel" and entry.get("Icon") == APP_ID,
              (entry.get("Exec"), entry.get("Icon")))

        # A file system that cannot hold file capabilities (ramfs keeps no extended attributes),
        # in a mount namespace of its own: the script says so and the installation goes on.
        script = "/var/lib/dpkg/info/vantrel.postinst"
        got = run("unshare", "--mount", "sh", "-c",
                  'set -e; cp "$1" /tmp/vtpkg-helper.$$; mount -t ramfs ramfs "$2"; '
                  'mv /tmp/vtpkg-helper.$$ "$1"; "$3" configure', "sh", helper, parts, script, check=False)
        check("on a file system without capabilities the maintainer script says so and succeeds",
              got.returncode == 0 and "could not give %s the capability CAP_NET_RAW" % helper in got.stderr
              and "file system" in got.stderr, "exit %d, stderr: %s" % (got.returncode, got.stderr))
        print("      " + got.stderr.strip().replace("\n", "\n      "))

        lab("up")
        lab_up = True
        lab("exec", "ip", "neigh", "flush", "all")
        began = time.monotonic()
        got = lab("exec", *NOBODY, "vantrel-scan", "-v", "--method", "arp", "--format", "json",
                  TOPOLOGY.first_address, check=False)
        timings.append(("vantrel-scan -v --method arp of the /24, as nobody", time.monotonic() - began))
        rows = json.loads(got.stdout) if got.stdout.strip() else []
        listed_rows = {(d["ip"], d["mac"]): {f: d[f] for f in labtest.SWEEP_IDENTITY_FIELDS} for d in rows}
        wanted = labtest.sweep_identity("arp", listed_rows)
        check("nobody's vantrel-scan --method arp goes through the installed helper",
              got.returncode == 0 and "ARP: capability helper %s on eth0" % helper in got.stderr,
              "exit %d, stderr: %s" % (got.returncode, got.stderr))
        check("... and lists every machine of the lab's subnet, both devices at the shared address, with what "
              "each says about itself (the HTTPS-only page too)", listed_rows == wanted,
              "\n      got      %s\n      expected %s" % (sorted(listed_rows.items()), sorted(wanted.items())))

        # The window, as nobody on a virtual display in the lab: it starts and shows its title.
        title = "Vantrel : " + run("dpkg-query", "-W", "-f=${Version}", "vantrel").stdout
        shot = os.path.join(output, "installed-window.png")
        window = ('vantrel & pid=$!; found=; for i in $(seq 150); do '
                  'if xwininfo -root -tree | grep -qF "\\"$1\\""; then found=1; break; fi; sleep 0.2; done; '
                  # A picture of it when ImageMagick is there, for people to look at.
                  'if [ -n "$found" ] && command -v import >/dev/null; then sleep 1; import -window "$1" "$2"; fi; '
                  'xprop -name "$1" WM_CLASS 2>/dev/null; kill $pid; wait $pid 2>/dev/null; [ -n "$found" ]')
        scratch = tempfile.mkdtemp(prefix="vtpkg")
        os.chmod(scratch, 0o777)
        began = time.monotonic()
        got = lab("exec", *NOBODY, "xvfb-run", "-a", "-s", "-screen 0 1400x800x24", "sh", "-c", window, "sh", title,
                  os.path.join(scratch, "shot.png"), check=False, timeout=120)
        timings.append(("the installed window up with its title, as nobody", time.monotonic() - began))
        check("the installed window starts as nobody under Xvfb with the title \"%s\"" % title, got.returncode == 0,
              "exit %d\n      stdout: %s\n      stderr: %s" % (got.returncode, got.stdout, got.stderr[-2000:]))
        check("... and its window class is the menu entry's StartupWMClass",
              '"%s"' % entry.get("StartupWMClass", "").strip() in got.stdout, got.stdout)
        if os.path.exists(os.path.join(scratch, "shot.png")):
            shutil.move(os.path.join(scratch, "shot.png"), shot)
            print("      screenshot: " + shot)
        shutil.rmtree(scratch, ignore_errors=True)

        # What the elevated window writes when the user enables the embedded browser: the
        # package's own state, which a purge must take too.
        got = lab("exec", "xvfb-run", "-a", "/usr/bin/vantrel", "/SetEmulation", check=False, timeout=60)
        check("the installed program, elevated, stores the browser setting in /etc/vantrel",
              os.path.exists("/etc/vantrel/browser-emulation.conf"), got.stderr[-1000:])
    finally:
        if lab_up:
            lab.down()
        if installed():
            got = timed("apt-get purge vantrel", "apt-get", "purge", "-y", "-q", "-o", "DPkg::Lock::Timeout=300",
                        "vantrel", timeout=600)
            check("apt-get purges it", got.returncode == 0 and not installed(), got.stdout[-2000:])

    # Every file it installed is gone; a folder it listed may stay only when other files are in it
    # or another package has it too (hicolor-icon-theme ships its empty size folders).
    def shared(folder):
        return os.path.isdir(folder) and not os.path.islink(folder) and (
            os.listdir(folder) or run("dpkg-query", "-S", folder, check=False).returncode == 0)
    left = [p for p in listed if os.path.lexists(p) and not shared(p)]
    left += [p for p in ("/etc/vantrel", parts) if os.path.lexists(p)]
    left += ["/var/lib/dpkg/info/" + f for f in os.listdir("/var/lib/dpkg/info") if f.startswith("vantrel.")]
    check("after the purge nothing the package installed or stored is left (%d paths of dpkg -L checked)" % len(listed),
          not left, left)

    for what, took in timings:
        print("      %6.1f s  %s" % (took, what))
    return report.code()


if __name__ == "__main__":
    labtest.run(main, "the package test installs a package: it needs root")
