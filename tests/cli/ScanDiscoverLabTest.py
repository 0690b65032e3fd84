#!/usr/bin/env python3
"""vantrel-scan --discover on the installer's computer of a lab of the test's own: every device
on the cable is found whatever its subnet, with what each method that reaches it can tell, as
root and as nobody (both listen through the capability helper: root runs it too), with the computer's IPv4 address
and without it; the hostile device's floods and bombs leave one row for it and end in time.

What is expected is worked out from tools/lab-topology.json alone (expected_rows): which
methods reach each device in each case, and what each of them says. Every run goes through
tools/lab exec, never in the host namespace. Needs root and a file system that keeps file
capabilities; exits 77 (skipped) otherwise.
usage: ScanDiscoverLabTest.py VANTREL_SCAN VANTREL_ARP_HELPER
"""
import ipaddress
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import labtest  # noqa: E402

TOPOLOGY = labtest.TOPOLOGY
NOBODY = labtest.NOBODY
lab = labtest.Lab("vtdsc", timeout=120)
report = labtest.Report()
check = report.check

# Long enough to hear every device that talks unasked at least once after the run began.
LISTEN = max([d[k]["period_s"] for d in TOPOLOGY.all_devices for k in ("announces", "dhcp", "lldp") if d.get(k)]
             or [1]) + 1
# A run ends within this of its listening time, whatever the hostile device sends.
SLACK = 20
# Published factory addresses a discovery run asks at (a device the lab puts at one of them).
FACTORY = {"192.168.0.90", "192.168.0.99", "192.168.0.100", "192.168.0.1", "192.168.0.10", "192.168.0.30",
           "192.168.0.250", "192.168.0.253", "192.168.1.64", "192.0.0.64", "192.168.1.108", "192.168.1.200",
           "192.168.1.168", "192.168.1.20", "192.168.1.1", "192.168.100.1", "192.168.123.100"}


def link_local(mac):
    """The EUI-64 link-local address the lab's IPv6 machines have."""
    b = bytearray(bytes.fromhex(mac.replace(":", "")))
    b[0] ^= 2
    return str(ipaddress.IPv6Address(b"\xfe\x80" + b"\0" * 6 + bytes(b[:3]) + b"\xff\xfe" + bytes(b[3:])))


def local(d):
    return d["ip"] is not None and TOPOLOGY.network(d) == TOPOLOGY.subnet


def methods_reaching(d, with_ipv4):
    """{"Heard by" name: {field: value}} of every method that finds device d, and what it tells; a
    field ending in "?" is an address the device states for itself, which a row may leave out
    but must not get wrong."""
    found = {}
    if with_ipv4 and local(d) and d.get("swept", True):
        found["ARP"] = {"ip": d["ip"], "mac": d["mac"]}
    if d["ip"] in FACTORY and not d.get("announces"):
        found["Factory address"] = {"ip": d["ip"], "mac": d["mac"]}
    if d.get("ipv6") and TOPOLOGY.computer["ipv6"]:
        found["IPv6 echo"] = {"ipv6": link_local(d["mac"]), "mac": d["mac"]}
    onvif = d.get("onvif")
    if onvif and (d.get("ipv6") or with_ipv4 and local(d)):
        # XAddrs carry its IPv4 address, and over IPv6 its link-local one.
        found["WS-Discovery"] = {"ip?": d["ip"], "name": onvif["name"], "model": onvif["hardware"]}
    if d.get("ssdp") and with_ipv4 and local(d):
        found["SSDP"] = {"ip": d["ip"], **TOPOLOGY.said_over(d, "ssdp")}
    if d.get("mdns") and (d.get("ipv6") or with_ipv4 and local(d)):
        found["mDNS"] = {"ip?": d["ip"], **TOPOLOGY.said_over(d, "mdns")}
    if d.get("announces"):
        found["ARP heard"] = {"ip": d["ip"], "mac": d["mac"]}
    if d.get("dhcp"):
        found["DHCP"] = {"mac": d["mac"]}
    if d.get("lldp"):
        found["LLDP"] = {"ip?": d["ip"], "mac": d["mac"], "name": d["lldp"]["system_name"],
                         "details": d["lldp"]["system_description"]}
    return found


def expected_rows(with_ipv4):
    """{MAC: (device, {method: what it tells})} of every device a discovery run must list."""
    rows = {}
    for d in TOPOLOGY.all_devices:
        reaching = methods_reaching(d, with_ipv4)
        if reaching:
            rows[d["mac"]] = (d, reaching)
    return rows


def truth(value):
    return value is True or str(value).lower() == "true"


def discover(prefix, scanner):
    """(exit code, rows, stderr, seconds) of one discovery run on the computer, or None when it hangs."""
    lab("exec", "ip", "neigh", "flush", "all")
    began = time.monotonic()
    try:
        result = lab("exec", *prefix, scanner, "--discover", "--interface", "eth0", "--listen", str(LISTEN),
                     "--format", "json", check=False, timeout=LISTEN + SLACK + 30)
    except subprocess.TimeoutExpired:
        return None
    took = time.monotonic() - began
    try:
        rows = json.loads(result.stdout) if result.stdout.strip() else []
    except ValueError:
        rows = None
    return result.returncode, rows, result.stderr.strip(), took


def check_run(who, state, got, with_ipv4):
    what = "%s, %s" % (who, state)
    if not check(what + ": the run ends", got is not None, "no end within %d s" % (LISTEN + SLACK + 30)):
        return
    rc, rows, errors, took = got
    if not check(what + ": exit 0 and a JSON list", rc == 0 and isinstance(rows, list),
                 "exit %d, stderr %s" % (rc, errors[-300:])):
        return
    check(what + ": within %d s of its %d s of listening" % (SLACK, LISTEN), took <= LISTEN + SLACK, "%.1f s" % took)
    by_mac = {}
    for row in rows:
        by_mac.setdefault(str(row.get("mac", "")).upper(), []).append(row)
    machines = {d["mac"] for d in TOPOLOGY.all_devices}
    machines |= {TOPOLOGY.router["lan"]["mac"], TOPOLOGY.computer["eth0"]["mac"], ""}
    check(what + ": every row is a machine of the lab (nothing forged, no flood of rows)",
          set(by_mac) <= machines and len(rows) <= len(machines) + len(TOPOLOGY.all_devices),
          "%d rows, MACs not in the lab: %s" % (len(rows), sorted(set(by_mac) - machines)[:10]))
    for mac, (d, reaching) in expected_rows(with_ipv4).items():
        listed = by_mac.get(mac, [])
        if not check("%s: %s is listed (%s)" % (what, d["name"], ", ".join(reaching)), len(listed) >= 1,
                     "no row with MAC %s" % mac):
            continue
        # Devices sharing an address are one row each; any other device is one row.
        row = listed[0]
        told, may = {}, {}
        for fields in reaching.values():
            for k, v in fields.items():
                (may if k.endswith("?") else told)[k.rstrip("?")] = v
        may = {k: v for k, v in may.items() if k not in told}
        # A device that names itself twice (SSDP and LLDP, say) may be listed by either name.
        # and describe itself twice (SSDP's modelDescription, LLDP's system description).
        names = {f.get("name") for f in reaching.values() if f.get("name")}
        details = {f.get("details") for f in reaching.values() if f.get("details")}
        # A model may carry its number too (SSDP's modelName and modelNumber).
        wrong = ["%s %r, expected %r" % (k, row.get(k, ""), v) for k, v in told.items()
                 if k not in ("mac", "name", "details") and v and str(row.get(k, "")) != v
                 and not (k == "model" and v in str(row.get(k, "")))]
        wrong += ["%s %r, expected %r or nothing" % (k, row.get(k, ""), v) for k, v in may.items()
                  if v and row.get(k) and str(row.get(k)) != v]
        if names and str(row.get("name", "")) not in names:
            wrong.append("name %r, expected one of %s" % (row.get("name", ""), sorted(names)))
        if details and str(row.get("details", "")) not in details:
            wrong.append("details %r, expected one of %s" % (row.get("details", ""), sorted(details)))
        heard = {m.strip() for m in str(row.get("methods", "")).split(",")}
        missing = sorted(set(reaching) - heard)
        # Foreign: an IPv4 address off the computer's subnet, whenever the row has the address (without
        # an address of its own the computer has no subnet: only a device off the lab's /24 is surely foreign).
        foreign = d["ip"] is not None and not local(d)
        if str(row.get("ip", "")) == d["ip"] and (with_ipv4 or foreign):
            if truth(row.get("foreign", False)) != foreign:
                wrong.append("foreign %r, expected %s" % (row.get("foreign", ""), str(foreign).lower()))
        check("%s: %s tells %s" % (what, d["name"], ", ".join("%s %s" % kv for kv in sorted(told.items()))),
              not wrong and not missing, "; ".join(wrong + ["not heard by " + ", ".join(missing)] * bool(missing)))
    liar = [d for d in TOPOLOGY.all_devices if TOPOLOGY.misbehaves(d)]
    for d in liar:
        check("%s: %s, hostile, is one row at most" % (what, d["name"]), len(by_mac.get(d["mac"], [])) <= 1,
              "%d rows" % len(by_mac.get(d["mac"], [])))


def main():
    scanner, helper = sys.argv[1], sys.argv[2]
    copies = labtest.ReachableCopies()
    try:
        scanner = copies.copy(scanner, "bin/vantrel-scan")
        capable = copies.copy(helper, "capable")
        if subprocess.run(["setcap", "cap_net_raw+ep", capable]).returncode != 0:
            print("SKIP: this file system refuses file capabilities")
            return labtest.SKIPPED
        lab("up")
        helper = ["env", "VANTREL_ARP_HELPER=" + capable]
        runs = (("root", helper), ("nobody with the helper", [*helper, *NOBODY]))
        for who, prefix in runs:
            check_run(who, "with its IPv4 address", discover(prefix, scanner), True)
            with lab.without_ipv4():
                check_run(who, "without an IPv4 address", discover(prefix, scanner), False)
    finally:
        lab.down()
        copies.close()
    return report.code()


if __name__ == "__main__":
    labtest.run(main)
