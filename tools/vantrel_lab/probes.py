"""Small probes for the lab's self-checks and its tests, each run inside a lab namespace.

Only the standard library, and never a proxy: these run inside namespaces that
have no way out, so anything taken from the caller's environment would only hang.
The command line (tools/lab-site probe) refuses to send anything unless it runs on a
machine of a lab (topology.inside_lab).
The ARP request comes from eth0's own address, or from 0.0.0.0 with probe=True (an
RFC 5227 probe, which Linux answers without any route check); needs CAP_NET_RAW.
The WS-Discovery Probe goes to 239.255.255.250:3702 on eth0 alone (IP_MULTICAST_IF,
TTL 1), Types dn:NetworkVideoTransmitter unless told otherwise ("" for any);
each answer is one line: "SOURCE match endpoint=... name=... hardware=...
location=... xaddrs=..." (values JSON-quoted), "SOURCE refused: ..." for a DTD,
"SOURCE malformed: ..." or "SOURCE unrelated: ...".
Each returns its exit code: 0 answered, 1 no answer (timeout), 2 a negative answer
(ICMP error, DNS error code), 3 a local error.
"""

import http.client
import json
import os
import random
import re
import select
import socket
import struct
import time

from .wsd import WSD_GROUP, WSD_PORT

IP_RECVERR = 11
MSG_ERRQUEUE = 0x2000
SO_EE_ORIGIN_ICMP = 2


def ping(addr, timeout_ms=1000):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM, socket.IPPROTO_ICMP)
    s.setsockopt(socket.SOL_IP, IP_RECVERR, 1)
    s.connect((addr, 0))
    seq = 1
    # On veth the whole round trip often completes inside send(): start the clock before it.
    start = time.monotonic()
    # The kernel fills in the identifier and the checksum of a datagram ICMP socket.
    s.send(struct.pack("!BBHHH", 8, 0, 0, 0, seq) + b"vantrel-lab")
    deadline = start + timeout_ms / 1000.0
    poller = select.poll()
    poller.register(s, select.POLLIN | select.POLLERR)
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            print(f"{addr}: timeout after {timeout_ms} ms")
            return 1
        for _fd, ev in poller.poll(left * 1000):
            elapsed = (time.monotonic() - start) * 1000
            if ev & select.POLLERR:
                _data, anc, _flags, _src = s.recvmsg(512, 512, MSG_ERRQUEUE)
                for level, typ, data in anc:
                    if level == socket.SOL_IP and typ == IP_RECVERR:
                        ee_errno, origin, itype, icode = struct.unpack_from("=IBBB", data)
                        offender = socket.inet_ntoa(data[20:24]) if len(data) >= 24 else "?"
                        if origin == SO_EE_ORIGIN_ICMP:
                            print(f"{addr}: icmp type {itype} code {icode} from {offender} "
                                  f"({os.strerror(ee_errno)}) in {elapsed:.3f} ms")
                        else:
                            print(f"{addr}: {os.strerror(ee_errno)} in {elapsed:.3f} ms")
                        return 2
                print(f"{addr}: error without detail in {elapsed:.3f} ms")
                return 2
            if ev & select.POLLIN:
                reply = s.recv(1500)
                if len(reply) >= 8 and reply[0] == 0 and struct.unpack_from("!H", reply, 6)[0] == seq:
                    print(f"{addr}: reply in {elapsed:.3f} ms")
                    return 0


QTYPES = {"A": 1, "NS": 2, "CNAME": 5, "PTR": 12, "MX": 15, "TXT": 16, "AAAA": 28, "ANY": 255}
RCODES = {0: "NOERROR", 1: "FORMERR", 2: "SERVFAIL", 3: "NXDOMAIN", 4: "NOTIMP", 5: "REFUSED"}


def _read_name(msg, off):
    labels = []
    jumped = False
    end = off
    for _ in range(128):
        n = msg[off]
        if n & 0xC0 == 0xC0:
            if not jumped:
                end = off + 2
            off = ((n & 0x3F) << 8) | msg[off + 1]
            jumped = True
            continue
        off += 1
        if n == 0:
            break
        labels.append(msg[off:off + n].decode("ascii", "replace"))
        off += n
    if not jumped:
        end = off
    return ".".join(labels), end


def _resolv_server():
    try:
        with open("/etc/resolv.conf") as f:
            for line in f:
                parts = line.split()
                if len(parts) >= 2 and parts[0] == "nameserver":
                    return parts[1]
    except OSError:
        pass
    return None


def dns(name, qtype="A", server=None):
    server = server or _resolv_server()
    if not server:
        print("no nameserver in /etc/resolv.conf")
        return 3
    if qtype.upper() == "PTR" and re.fullmatch(r"[0-9.]+", name):
        name = ".".join(reversed(name.split("."))) + ".in-addr.arpa"
    qid = random.randrange(65536)
    q = struct.pack("!HHHHHH", qid, 0x0100, 1, 0, 0, 0)
    for label in name.rstrip(".").split("."):
        q += bytes([len(label)]) + label.encode("ascii")
    q += b"\0" + struct.pack("!HH", QTYPES[qtype.upper()], 1)
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.settimeout(2.0)
    try:
        s.connect((server, 53))
        s.send(q)
        msg = s.recv(4096)
    except socket.timeout:
        print(f"{name}: no answer from {server}")
        return 1
    except OSError as e:
        print(f"{name}: {e.strerror} talking to {server}")
        return 2
    rid, flags, qd, an, _ns, _ar = struct.unpack_from("!HHHHHH", msg)
    if rid != qid:
        print(f"{name}: reply with a wrong id")
        return 3
    rcode = flags & 0xF
    off = 12
    for _ in range(qd):
        _n, off = _read_name(msg, off)
        off += 4
    names = {v: k for k, v in QTYPES.items()}
    for _ in range(an):
        rname, off = _read_name(msg, off)
        rtype, _rclass, ttl, rdlen = struct.unpack_from("!HHIH", msg, off)
        off += 10
        rdata = msg[off:off + rdlen]
        if rtype == 1:
            value = socket.inet_ntoa(rdata)
        elif rtype in (2, 5, 12):
            value, _ = _read_name(msg, off)
        else:
            value = rdata.hex()
        off += rdlen
        print(f"{rname} {ttl} {names.get(rtype, rtype)} {value}")
    if rcode != 0 or an == 0:
        print(f"{name}: {RCODES.get(rcode, rcode)}, {an} answers")
        return 2
    return 0


def http_get(addr, port=80, path="/"):
    conn = http.client.HTTPConnection(addr, port, timeout=2.0)
    try:
        conn.request("GET", path)
        resp = conn.getresponse()
        body = resp.read(65536).decode("utf-8", "replace")
    except OSError as e:
        print(f"{addr}:{port}: {e.strerror or e}")
        return 1
    m = re.search(r"<title>(.*?)</title>", body, re.S | re.I)
    print(f"{resp.status} {m.group(1).strip() if m else ''}")
    return 0 if resp.status == 200 else 2


def http_url(url, timeout_ms=2000):
    import ssl
    import urllib.parse

    parts = urllib.parse.urlsplit(url)
    if parts.scheme not in ("http", "https") or not parts.hostname:
        raise ValueError("not an http:// or https:// URL: " + url)
    if parts.scheme == "https":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE  # devices' certificates are self-signed
        conn = http.client.HTTPSConnection(parts.hostname, parts.port or 443, timeout=timeout_ms / 1000.0,
                                           context=context)
    else:
        conn = http.client.HTTPConnection(parts.hostname, parts.port or 80, timeout=timeout_ms / 1000.0)
    try:
        conn.request("GET", parts.path or "/")
        resp = conn.getresponse()
        body = resp.read(65536).decode("utf-8", "replace")  # a page may never end
    except (OSError, http.client.HTTPException) as e:
        print(f"{url}: {getattr(e, 'strerror', None) or e or type(e).__name__}")
        return 2 if isinstance(e, ConnectionRefusedError) else 1
    finally:
        conn.close()
    m = re.search(r"<title>(.*?)</title>", body, re.S | re.I)
    print(f"{resp.status} {m.group(1).strip() if m else ''}")
    print(f"Server: {resp.getheader('Server', '')}")
    if resp.getheader("Location") is not None:
        print(f"Location: {resp.getheader('Location')}")
    return 0 if resp.status in (200, 301, 302) else 2


def silent(addr, port, wait_ms=1000):
    s = socket.create_connection((addr, port), timeout=2.0)
    start = time.monotonic()
    if select.select([s], [], [], wait_ms / 1000.0)[0]:
        said = s.recv(4096)
        took = (time.monotonic() - start) * 1000
        print(f"{addr}:{port}: {'sent %d bytes' % len(said) if said else 'closed'} after {took:.0f} ms")
        return 2
    print(f"{addr}:{port}: silent for {wait_ms} ms")
    return 0


NS = {"s": "http://www.w3.org/2003/05/soap-envelope", "a": "http://schemas.xmlsoap.org/ws/2004/08/addressing",
      "d": "http://schemas.xmlsoap.org/ws/2005/04/discovery"}


def wsd_probe(message_id, types):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<s:Envelope xmlns:s="%s" xmlns:a="%s" xmlns:d="%s" xmlns:dn="http://www.onvif.org/ver10/network/wsdl">'
            '<s:Header><a:Action s:mustUnderstand="1">http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</a:Action>'
            '<a:MessageID>%s</a:MessageID>'
            '<a:To s:mustUnderstand="1">urn:schemas-xmlsoap-org:ws:2005:04:discovery</a:To></s:Header>'
            '<s:Body><d:Probe>%s</d:Probe></s:Body></s:Envelope>'
            % (NS["s"], NS["a"], NS["d"], message_id, "<d:Types>%s</d:Types>" % types if types else "")).encode()


def wsd_answer(data, message_id):
    """One line about one datagram. Never expands an entity: a DTD is refused unread."""
    import urllib.parse
    import xml.etree.ElementTree as ET

    if b"<!DOCTYPE" in data or b"<!ENTITY" in data:
        return "refused: declares a DTD (%d bytes)" % len(data)
    try:
        root = ET.fromstring(data)
    except ET.ParseError as e:
        return "malformed: %s (%d bytes)" % (e, len(data))
    relates = root.findtext("s:Header/a:RelatesTo", "", NS).strip()
    if relates != message_id:
        return "unrelated: RelatesTo %s" % json.dumps(relates[:80])
    lines = []
    for match in root.iterfind("s:Body/d:ProbeMatches/d:ProbeMatch", NS):
        scopes = {}
        for scope in match.findtext("d:Scopes", "", NS).split():
            for key in ("name", "hardware", "location"):
                if scope.startswith("onvif://www.onvif.org/%s/" % key):
                    scopes[key] = urllib.parse.unquote(scope.split("/", 4)[4])
        fields = {"endpoint": match.findtext("a:EndpointReference/a:Address", "", NS).strip(), **scopes,
                  "types": " ".join(match.findtext("d:Types", "", NS).split()),
                  "xaddrs": " ".join(match.findtext("d:XAddrs", "", NS).split())}
        lines.append("match " + " ".join("%s=%s" % (k, json.dumps(v)) for k, v in fields.items()))
    return "\n".join(lines) or "unrelated: no ProbeMatch"


def wsd(timeout_ms=1000, types="dn:NetworkVideoTransmitter", ifname="eth0"):
    import fcntl
    import uuid

    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        source = socket.inet_ntoa(fcntl.ioctl(s.fileno(), 0x8915, struct.pack("256s", ifname.encode()))[20:24])
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((source, 0))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(source))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 1)
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 0)
    message_id = "urn:uuid:%s" % uuid.uuid4()
    s.sendto(wsd_probe(message_id, types), (WSD_GROUP, WSD_PORT))
    deadline = time.monotonic() + timeout_ms / 1000.0
    matches = 0
    while True:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([s], [], [], left)[0]:
            break
        data, sender = s.recvfrom(65536)
        for line in wsd_answer(data, message_id).splitlines():
            matches += line.startswith("match ")
            print(f"{sender[0]} {line}")
    if not matches:
        print(f"no ProbeMatch in {timeout_ms} ms")
    return 0 if matches else 1


def arp(addr, timeout_ms=1000, probe=False, ifname="eth0"):
    target = socket.inet_aton(addr)
    with open("/sys/class/net/%s/address" % ifname) as f:
        own_mac = bytes.fromhex(f.read().strip().replace(":", ""))
    sender = b"\0\0\0\0"
    if not probe:
        import fcntl
        request = struct.pack("256s", ifname.encode())
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            sender = fcntl.ioctl(s.fileno(), 0x8915, request)[20:24]  # SIOCGIFADDR
    s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0806))
    s.bind((ifname, 0x0806))
    frame = (b"\xff" * 6 + own_mac + struct.pack("!HHHBBH", 0x0806, 1, 0x0800, 6, 4, 1)
             + own_mac + sender + b"\0" * 6 + target)
    start = time.monotonic()
    s.send(frame)
    deadline = start + timeout_ms / 1000.0
    answers = 0
    while True:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([s], [], [], left)[0]:
            break
        data, (_if, _proto, pkttype, _ha, _addr) = s.recvfrom(128)
        if pkttype == socket.PACKET_OUTGOING or len(data) < 42:
            continue
        op, sha, spa = struct.unpack_from("!H", data, 20)[0], data[22:28], data[28:32]
        if op == 2 and spa == target and data[32:38] == own_mac:
            answers += 1
            print(f"{addr}: at {sha.hex(':').upper()} in {(time.monotonic() - start) * 1000:.3f} ms")
    if not answers:
        print(f"{addr}: no ARP reply in {timeout_ms} ms")
    return 0 if answers else 1


def wsd6(timeout_ms=1000, types="dn:NetworkVideoTransmitter", ifname="eth0"):
    """The WS-Discovery Probe to [ff02::c]:3702 on ifname; every answer as wsd prints it."""
    import uuid

    index = socket.if_nametoindex(ifname)
    s = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
    s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_IF, index)
    s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_HOPS, 1)
    s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_LOOP, 0)
    message_id = "urn:uuid:%s" % uuid.uuid4()
    s.sendto(wsd_probe(message_id, types), ("ff02::c", WSD_PORT, 0, index))
    matches = 0
    for data, sender in _gather(s, timeout_ms):
        for line in wsd_answer(data, message_id).splitlines():
            matches += line.startswith("match ")
            print(f"{sender[0].split('%')[0]} {line}")
    if not matches:
        print(f"no ProbeMatch in {timeout_ms} ms")
    return 0 if matches else 1


def _room_for_a_flood(s):
    """A receive buffer that a hostile device's stream cannot fill before the others' answers come
    (SO_RCVBUFFORCE as root; else as much as the system allows)."""
    SO_RCVBUFFORCE = 33
    try:
        s.setsockopt(socket.SOL_SOCKET, SO_RCVBUFFORCE, 8 << 20)
    except OSError:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 << 20)


def _gather(s, timeout_ms, limit=100000):
    """The datagrams s receives within timeout_ms, at most limit: (data, sender)."""
    deadline = time.monotonic() + timeout_ms / 1000.0
    got = []
    while len(got) < limit:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([s], [], [], left)[0]:
            break
        got.append(s.recvfrom(65536))
    return got


def ssdp(timeout_ms=1000, ifname="eth0"):
    """One M-SEARCH (ST ssdp:all) from eth0's address; one line per answer: SOURCE location=... usn=...
    (a stream of answers counted, not printed, after the first 20)."""
    import fcntl

    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as t:
        source = socket.inet_ntoa(fcntl.ioctl(t.fileno(), 0x8915, struct.pack("256s", ifname.encode()))[20:24])
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    _room_for_a_flood(s)
    s.bind((source, 0))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(source))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 1)
    s.sendto(b"M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\n"
             b"ST: ssdp:all\r\n\r\n", ("239.255.255.250", 1900))
    counts = {}
    for data, sender in _gather(s, timeout_ms):
        counts[sender[0]] = counts.get(sender[0], 0) + 1
        if counts[sender[0]] > 20:
            continue
        headers = dict((k.strip().lower(), v.strip()) for k, _c, v in
                       (line.partition(":") for line in data.decode("latin-1").split("\r\n")[1:]) if _c)
        location, usn = json.dumps(headers.get("location", "")), json.dumps(headers.get("usn", ""))
        print(f"{sender[0]} location={location} usn={usn}")
    s.close()  # a stream of answers ends at the port unreachable this brings
    for source, n in counts.items():
        if n > 20:
            print(f"{source} answers {n}")
    if not counts:
        print(f"no SSDP answer in {timeout_ms} ms")
    return 0 if counts else 1


def mdns(timeout_ms=1000, family="4", service="_http._tcp.local", ifname="eth0"):
    """One legacy mDNS PTR query for service (from a port other than 5353, so answers come by
    unicast); one line per answer: SOURCE TYPE NAME VALUE, or SOURCE malformed."""
    from .mdns import encode_name, read_name

    qid = random.randrange(65536)
    query = struct.pack("!HHHHHH", qid, 0, 1, 0, 0, 0) + encode_name(service) + struct.pack("!HH", 12, 1)
    if family == "6":
        index = socket.if_nametoindex(ifname)
        s = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
        _room_for_a_flood(s)
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_IF, index)
        s.sendto(query, ("ff02::fb", 5353, 0, index))
    else:
        import fcntl

        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as t:
            source = socket.inet_ntoa(fcntl.ioctl(t.fileno(), 0x8915, struct.pack("256s", ifname.encode()))[20:24])
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        _room_for_a_flood(s)
        s.bind((source, 0))
        s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(source))
        s.sendto(query, ("224.0.0.251", 5353))
    names = {1: "A", 12: "PTR", 16: "TXT", 28: "AAAA", 33: "SRV"}
    heard = 0
    counts = {}
    for data, sender in _gather(s, timeout_ms):
        source = sender[0].split("%")[0]
        heard += 1
        counts[source] = counts.get(source, 0) + 1
        if counts[source] > 20:
            continue
        try:
            _id, _flags, qd, an, ns, ar = struct.unpack_from("!HHHHHH", data)
            off = 12
            for _ in range(qd):
                off = read_name(data, off)[1] + 4
            for _ in range(an + ns + ar):
                name, off = read_name(data, off)
                rtype, _cls, _ttl, length = struct.unpack_from("!HHIH", data, off)
                off += 10
                rdata = data[off:off + length]
                if rtype in (12,):
                    value = read_name(data, off)[0]
                elif rtype == 33:
                    value = "%d %s" % (struct.unpack_from("!H", rdata, 4)[0], read_name(data, off + 6)[0])
                elif rtype == 16:
                    value = " ".join(rdata[i + 1:i + 1 + rdata[i]].decode("utf-8", "replace")
                                     for i in _txt_offsets(rdata))
                elif rtype == 1:
                    value = socket.inet_ntoa(rdata)
                elif rtype == 28:
                    value = socket.inet_ntop(socket.AF_INET6, rdata)
                else:
                    value = rdata.hex()
                off += length
                print(f"{source} {names.get(rtype, rtype)} {name} {json.dumps(value)}")
        except (TypeError, struct.error, IndexError, ValueError):
            print(f"{source} malformed ({len(data)} bytes)")
    for source, n in counts.items():
        if n > 20:
            print(f"{source} answers {n}")
    if not heard:
        print(f"no mDNS answer in {timeout_ms} ms")
    return 0 if heard else 1


def _txt_offsets(rdata):
    i = 0
    while i < len(rdata):
        yield i
        i += 1 + rdata[i]


def echo6(timeout_ms=500, ifname="eth0"):
    """One ICMPv6 echo request to ff02::1 on ifname (a raw socket: CAP_NET_RAW); one line per
    answer: SOURCE (the link-local address that answered)."""
    index = socket.if_nametoindex(ifname)
    s = socket.socket(socket.AF_INET6, socket.SOCK_RAW, socket.IPPROTO_ICMPV6)
    s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_IF, index)
    s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_LOOP, 0)
    ident = random.randrange(65536)
    s.sendto(struct.pack("!BBHHH", 128, 0, 0, ident, 1) + b"vantrel-lab", ("ff02::1", 0, 0, index))
    found = set()
    for data, sender in _gather(s, timeout_ms):
        if len(data) >= 8 and data[0] == 129 and struct.unpack_from("!H", data, 4)[0] == ident:
            found.add(sender[0].split("%")[0])
    for source in sorted(found):
        print(source)
    if not found:
        print(f"no echo reply in {timeout_ms} ms")
    return 0 if found else 1


def listen(timeout_ms=4000, ifname="eth0"):
    """What devices say unasked on ifname within timeout_ms, from a packet socket: one line per frame
    kind and source MAC: "MAC garp ADDRESS", "MAC arp-for ADDRESS", "MAC dhcp hostname=... vendor=...",
    "MAC lldp name=... description=... management=ADDRESS"."""
    s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0003))
    s.bind((ifname, 0))
    seen = set()
    deadline = time.monotonic() + timeout_ms / 1000.0
    while True:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([s], [], [], left)[0]:
            break
        data, (_if, _proto, pkttype, _ha, _addr) = s.recvfrom(2048)
        if pkttype == socket.PACKET_OUTGOING or len(data) < 14:
            continue
        line = _heard(data)
        if line and line not in seen:
            seen.add(line)
            print(line)
    return 0 if seen else 1


def _heard(frame):
    source = frame[6:12].hex(":").upper()
    kind = struct.unpack_from("!H", frame, 12)[0]
    try:
        if kind == 0x0806 and len(frame) >= 42 and frame[20:22] == b"\0\1":
            spa, tpa = socket.inet_ntoa(frame[28:32]), socket.inet_ntoa(frame[38:42])
            return f"{source} garp {spa}" if spa == tpa else f"{source} arp-for {tpa} from {spa}"
        if kind == 0x0800 and len(frame) >= 42 and frame[23] == 17 and struct.unpack_from("!H", frame, 36)[0] == 67:
            bootp = frame[14 + (frame[14] & 15) * 4 + 8:]
            options, i, told = bootp[240:], 0, {}
            while i + 1 < len(options) and options[i] != 255:
                if options[i] == 0:
                    i += 1
                    continue
                told[options[i]] = options[i + 2:i + 2 + options[i + 1]]
                i += 2 + options[i + 1]
            return (f"{source} dhcp hostname={json.dumps(told.get(12, b'').decode('latin-1'))} "
                    f"vendor={json.dumps(told.get(60, b'').decode('latin-1'))}")
        if kind == 0x88CC:
            i, told = 14, {}
            while i + 2 <= len(frame):
                head = struct.unpack_from("!H", frame, i)[0]
                t, n = head >> 9, head & 0x1FF
                if t == 0:
                    break
                told[t] = frame[i + 2:i + 2 + n]
                i += 2 + n
            management = told.get(8, b"")
            address = socket.inet_ntoa(management[2:6]) if len(management) >= 6 and management[1] == 1 else ""
            return (f"{source} lldp name={json.dumps(told.get(5, b'').decode('latin-1'))} "
                    f"description={json.dumps(told.get(6, b'').decode('latin-1'))} management={address}")
    except (struct.error, IndexError, OSError):
        return f"{source} malformed"
    return None
