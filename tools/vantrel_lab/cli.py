"""tools/lab-site: the one command line of the lab's Python side.

  lab-site --prefix P vars                    the topology and the lab's devices, for bash
  lab-site --prefix P prepare [--vlan]        "complete" when the site is up (with its camera VLAN
                                              exactly when --vlan) and its servers run; else
                                              removes what there is and prints vars for up
  lab-site --prefix P start [--vlan]          resolver files, certificates, DNS, web and WS-Discovery
                                              servers (and the VLAN's device list): the lab is up
  lab-site --prefix P teardown                ends its processes, deletes its namespaces and state
  lab-site --prefix P check-device NAME IP    exit 1, saying why, when the device cannot be added
  lab-site --prefix P add-device NAME IP MAC FLAGS   records a device tools/lab has made
  lab-site --prefix P del-device NAME         ends a device's processes and deletes it
  lab-site --prefix P status                  shows the site and checks it

  lab-site serve-web CONFIG FD                a device's web server (ports 80 and 443 as CONFIG says);
                                              FD is closed once it listens
  lab-site serve-wsd CONFIG FD                a device's WS-Discovery responder (UDP 3702)
  lab-site serve-arp ADDRESS MAC MS FD        a late device's ARP: answers after MS milliseconds
  lab-site serve-vlan CONFIG FD               the camera VLAN's devices: ARP and ICMP echo for each
  lab-site serve-ssdp CONFIG FD               a device's SSDP responder and description.xml
  lab-site serve-mdns CONFIG FD               a device's mDNS responder (IPv4, and IPv6 if it has it)
  lab-site serve-garp|dhcp|lldp CONFIG FD     a device that talks unasked: gratuitous ARP and ARP for
                                              its gateway, DHCP DISCOVER, LLDP

  lab-site frames IFNAME MAC                  counts the ARP requests MAC sends on IFNAME until ended,
                                              then prints their rate as JSON (on a machine of a lab)

  lab-site topology shell                     the topology as shell assignments (for eval in bash)
  lab-site topology get PATH                  one value, e.g. computer.eth0.address or devices.0.name
  lab-site topology identity                  what each device says about itself, one JSON object a line
  lab-site topology vlan                      the camera VLAN's devices: name address MAC, one a line

  lab-site probe ping [-w MS] ADDR...         one ICMP echo each, on a datagram socket
  lab-site probe dns NAME [TYPE] [SERVER]     one DNS query over UDP, answers printed
  lab-site probe http ADDR [PORT] [PATH]      GET, prints the status and the page title
  lab-site probe http URL                     the same for http:// or https:// (no certificate
                                              check), then the Server and any Location header
  lab-site probe arp [-w MS] [--probe] ADDR   one ARP request on eth0, every reply printed
  lab-site probe wsd [-w MS] [--types T]      one WS-Discovery Probe from eth0, every answer
  lab-site probe silent [-w MS] ADDR PORT     connects and expects not a byte for MS
  lab-site probe wsd6 [-w MS]                 one WS-Discovery Probe to [ff02::c] on eth0, every answer
  lab-site probe ssdp [-w MS]                 one M-SEARCH (ssdp:all) from eth0, every answer
  lab-site probe mdns [-w MS] [-6] [SERVICE]  one mDNS PTR query (default _http._tcp.local), every record
  lab-site probe echo6 [-w MS]                one ICMPv6 echo to ff02::1 on eth0, every link-local that answers
  lab-site probe listen [-w MS]               what devices send unasked on eth0: ARP, DHCP, LLDP

tools/lab runs the --prefix commands with its lock held, and the probes on the lab's computer;
a probe refuses to send anything unless it runs on a machine of a lab. Probe exit codes: 0
answered, 1 no answer (timeout), 2 a negative answer (ICMP error, DNS error code), 3 usage
or local error; with several addresses, the worst. Standard library only.
"""

import errno
import json
import sys


def usage(section, code):
    lines = __doc__.splitlines()
    print("usage:\n" + "\n".join(line for line in lines if line.startswith("  lab-site " + section)),
          file=sys.stderr)
    return code


def site(prefix, command, args):
    from . import topology
    from .lifecycle import Lab
    from .processes import Failure
    from .selfcheck import SelfCheck

    lab = Lab(prefix)
    try:
        if command == "vars" and not args:
            sys.stdout.write(topology.shell(lab.topology, lab.devices()))
        elif command == "prepare" and args in ([], ["--vlan"]):
            if lab.complete(vlan=bool(args)):
                print("complete")
            else:
                lab.teardown()
                sys.stdout.write(topology.shell(lab.topology))
        elif command == "start" and args in ([], ["--vlan"]):
            lab.start(vlan=bool(args))
        elif command == "teardown" and not args:
            lab.teardown()
        elif command == "check-device" and len(args) == 2:
            lab.check_device(*args)
        elif command == "add-device" and len(args) == 4:
            lab.add_device(*args)
        elif command == "del-device" and len(args) == 1:
            lab.del_device(*args)
        elif command == "status" and not args:
            return SelfCheck(lab).status()
        else:
            return usage("--prefix", 2)
    except (Failure, OSError, topology.TopologyError) as e:
        print("tools/lab: %s" % e, file=sys.stderr)
        return 1
    return 0


def serve(argv):
    """A server of a device, in the device's namespace; it runs until it is ended."""
    from .topology import inside_lab
    # They answer for the lab's addresses (ARP for a whole /16 among them) and some talk unasked
    # (gratuitous ARP, DHCP, LLDP): on a real network that would take addresses from their owners.
    refusal = inside_lab()
    if refusal:
        print("lab-site %s: not on a machine of a lab (%s)" % (argv[0], refusal), file=sys.stderr)
        return 3
    if len(argv) == 3 and argv[0] == "serve-web":
        from .web import serve_web
        serve_web(argv[1], int(argv[2]))
    elif len(argv) == 3 and argv[0] == "serve-wsd":
        from .wsd import serve_wsd
        serve_wsd(argv[1], int(argv[2]))
    elif len(argv) == 5 and argv[0] == "serve-arp":
        from .arp import serve_arp
        serve_arp(argv[1], argv[2], int(argv[3]), int(argv[4]))
    elif len(argv) == 3 and argv[0] == "serve-vlan":
        from .vlan import serve_vlan
        serve_vlan(argv[1], int(argv[2]))
    elif len(argv) == 3 and argv[0] == "serve-ssdp":
        from .ssdp import serve_ssdp
        serve_ssdp(argv[1], int(argv[2]))
    elif len(argv) == 3 and argv[0] == "serve-mdns":
        from .mdns import serve_mdns
        serve_mdns(argv[1], int(argv[2]))
    elif len(argv) == 3 and argv[0] in ("serve-garp", "serve-dhcp", "serve-lldp"):
        from .talkers import serve_talker
        serve_talker(argv[0][len("serve-"):], argv[1], int(argv[2]))
    else:
        return usage("serve-", 2)
    return 0


def show_topology(argv):
    from . import topology

    try:
        lab = topology.load()
        if argv == ["shell"]:
            sys.stdout.write(topology.shell(lab))
            return 0
        if argv == ["vlan"]:
            for d in lab.vlan.devices:
                print(d["name"], d["ip"], d["mac"])
            return 0
        if argv == ["identity"]:
            for d in lab.devices:
                print(json.dumps(topology.identity(lab, d), sort_keys=True))
            return 0
        if len(argv) == 2 and argv[0] == "get":
            value = lab.data
            for key in argv[1].split("."):
                value = value[int(key)] if isinstance(value, list) else value[key]
            print(value if isinstance(value, str) else json.dumps(value))
            return 0
    except (OSError, ValueError, KeyError, IndexError, topology.TopologyError) as e:
        print("lab-site topology: %s" % e, file=sys.stderr)
        return 1
    return usage("topology", 2)


def options(args, flags, switches=()):
    """(values of the -x VALUE flags, switches given, the rest): flags lead, the last word is
    never taken for one."""
    values, given = {}, set()
    while len(args) > 1 and args[0] in flags + switches:
        if args[0] in switches:
            given.add(args[0])
            args = args[1:]
        else:
            values[args[0]], args = args[1], args[2:]
    return values, given, args


def probe(argv):
    from .probes import arp, dns, echo6, http_get, http_url, listen, mdns, ping, silent, ssdp, wsd, wsd6
    from .topology import inside_lab

    if argv and argv[0] in ("ping", "dns", "http", "arp", "wsd", "silent", "wsd6", "ssdp", "mdns", "echo6", "listen"):
        refusal = inside_lab()
        if refusal:
            print("lab-site probe: not on a machine of a lab (%s); nothing sent" % refusal, file=sys.stderr)
            return 3
    try:
        if len(argv) >= 2 and argv[0] == "ping":
            args, timeout_ms = argv[1:], 1000
            if len(args) >= 2 and args[0] == "-w":
                timeout_ms, args = int(args[1]), args[2:]
            return max([ping(a, timeout_ms) for a in args] or [3])
        if len(argv) >= 2 and argv[0] == "dns":
            return dns(argv[1], argv[2] if len(argv) > 2 else "A", argv[3] if len(argv) > 3 else None)
        if len(argv) >= 2 and argv[0] == "arp":
            args, timeout_ms, probe = argv[1:], 1000, False
            while len(args) > 1 and args[0] in ("-w", "--probe"):
                if args[0] == "-w":
                    timeout_ms, args = int(args[1]), args[2:]
                else:
                    probe, args = True, args[1:]
            if len(args) == 1:
                return arp(args[0], timeout_ms, probe)
        if len(argv) >= 1 and argv[0] in ("wsd", "silent"):
            args, timeout_ms, types = argv[1:], 1000, "dn:NetworkVideoTransmitter"
            while len(args) > 1 and args[0] in ("-w", "--types"):
                if args[0] == "-w":
                    timeout_ms = int(args[1])
                else:
                    types = args[1]
                args = args[2:]
            if argv[0] == "wsd" and not args:
                return wsd(timeout_ms, types)
            if argv[0] == "silent" and len(args) == 2:
                return silent(args[0], int(args[1]), timeout_ms)
        if argv and argv[0] in ("wsd6", "ssdp", "mdns", "echo6", "listen"):
            values, given, rest = options(argv[1:] + [""], ("-w",), ("-6",))
            rest = [r for r in rest if r]
            timeout_ms = int(values.get("-w", 4000 if argv[0] == "listen" else 1000))
            if argv[0] == "mdns" and len(rest) <= 1:
                return mdns(timeout_ms, "6" if "-6" in given else "4", *rest)
            if not rest and not given:
                return {"wsd6": wsd6, "ssdp": ssdp, "echo6": echo6, "listen": listen}[argv[0]](timeout_ms)
        if len(argv) == 2 and argv[0] == "http" and "://" in argv[1]:
            return http_url(argv[1])
        if len(argv) >= 2 and argv[0] == "http":
            return http_get(argv[1], int(argv[2]) if len(argv) > 2 else 80, argv[3] if len(argv) > 3 else "/")
    except OSError as e:
        print("%s: %s" % (" ".join(argv), e.strerror or e), file=sys.stderr)
        return 2 if e.errno in (errno.EHOSTUNREACH, errno.ENETUNREACH, errno.ECONNREFUSED) else 3
    except (KeyError, ValueError) as e:
        print("bad argument: %s" % e, file=sys.stderr)
        return 3
    return usage("probe", 3)


def main(argv):
    if len(argv) >= 3 and argv[0] == "--prefix":
        return site(argv[1], argv[2], argv[3:])
    if argv and argv[0].startswith("serve-"):
        return serve(argv)
    if argv and argv[0] == "topology":
        return show_topology(argv[1:])
    if argv and argv[0] == "probe":
        return probe(argv[1:])
    if len(argv) == 3 and argv[0] == "frames":
        from . import topology
        from .frames import count_requests
        from .topology import inside_lab
        refusal = inside_lab()
        if refusal:
            print("lab-site frames: not on a machine of a lab (%s)" % refusal, file=sys.stderr)
            return 3
        lab = topology.load()
        count_requests(argv[1], argv[2], (lab.computer["eth0"]["address"], lab.vlan.computer_address))
        return 0
    print(__doc__, file=sys.stderr)
    return 2
