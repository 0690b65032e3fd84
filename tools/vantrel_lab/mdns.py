"""A device's mDNS responder, as the lab runs one in the device's namespace (tools/lab-site
serve-mdns): it answers PTR queries for its services and for the list of services, over IPv4
and, with IPv6, over IPv6; a device that misbehaves answers with a compression loop and a flood."""

import json
import select
import socket
import struct
import threading

from .processes import link_local, tell_ready

MDNS_GROUP, MDNS_GROUP6, MDNS_PORT = "224.0.0.251", "ff02::fb", 5353
SERVICES = "_services._dns-sd._udp.local"
PTR, TXT, SRV, A, AAAA, ANY = 12, 16, 33, 1, 28, 255
FLOOD = 2000


def read_name(msg, off):
    """(name, offset after it) with every pointer chase bounded; None for anything malformed."""
    labels, end, jumps = [], None, 0
    while off < len(msg):
        n = msg[off]
        if n & 0xC0 == 0xC0:
            if off + 1 >= len(msg) or jumps >= 16:
                return None
            end = off + 2 if end is None else end
            off, jumps = ((n & 0x3F) << 8) | msg[off + 1], jumps + 1
            continue
        if n & 0xC0 or off + 1 + n > len(msg):
            return None
        if n == 0:
            return ".".join(labels), (off + 1 if end is None else end)
        labels.append(msg[off + 1:off + 1 + n].decode("latin-1"))
        off += 1 + n
    return None


def questions(msg):
    """[(name lower case, type, unicast wanted)] of a query; [] for an answer or anything malformed."""
    if len(msg) < 12 or len(msg) > 9000:
        return []
    _id, flags, qd = struct.unpack_from("!HHH", msg)
    if flags & 0x8000 or qd > 32:
        return []
    found, off = [], 12
    for _ in range(qd):
        read = read_name(msg, off)
        if read is None or read[1] + 4 > len(msg):
            return []
        name, off = read
        qtype, qclass = struct.unpack_from("!HH", msg, off)
        off += 4
        found.append((name.lower(), qtype, bool(qclass & 0x8000)))
    return found


def encode_name(name):
    return b"".join(bytes([len(label)]) + label.encode() for label in name.split(".")) + b"\0"


def record(name, rtype, rdata, ttl=120, flush=True):
    return encode_name(name) + struct.pack("!HHIH", rtype, (0x8001 if flush else 1), ttl, len(rdata)) + rdata


def message(qid, answers, additional=(), asked=()):
    """A response; asked: the (name, type) questions a legacy querier gets back."""
    question = b"".join(encode_name(n) + struct.pack("!HH", t, 1) for n, t in asked)
    return (struct.pack("!HHHHHH", qid, 0x8400, len(asked), len(answers), 0, len(additional))
            + question + b"".join(answers) + b"".join(additional))


def service_records(c):
    """{service name: (PTR answer, SRV, TXT, A, AAAA additional records)}."""
    txt = b"".join(bytes([len(t)]) + t.encode() for t in ("model=" + c["model"], "serial=" + c["serial"]))
    host = [record(c["host"], A, socket.inet_aton(c["address"]))]
    if c.get("own6"):
        host.append(record(c["host"], AAAA, socket.inet_pton(socket.AF_INET6, c["own6"])))
    found = {}
    for service in c["services"]:
        full = service + ".local"
        instance = "%s.%s" % (c["instance"], full)
        found[full] = ([record(full, PTR, encode_name(instance), 4500, flush=False)],
                       [record(instance, SRV, struct.pack("!HHH", 0, 0, c["port"]) + encode_name(c["host"])),
                        record(instance, TXT, txt)] + host)
    return found, host


def reply(c, wanted):
    """The answers and additional records for the questions, or None when none is ours."""
    services, host = service_records(c)
    answers, additional = [], []
    for name, qtype, _unicast in wanted:
        if name == SERVICES.lower() and qtype in (PTR, ANY):
            answers += [record(SERVICES, PTR, encode_name(s + ".local"), 4500, flush=False) for s in c["services"]]
        elif name in services and qtype in (PTR, ANY):
            answers += services[name][0]
            additional += [r for r in services[name][1] if r not in additional]
        elif name == c["host"].lower() and qtype in (A, AAAA, ANY):
            answers += host
    return (answers, additional) if answers else None


def hostile(qid):
    """A message whose answer's name is a pointer to itself, then one whose name is a label followed
    by a pointer back to that label (liar.liar.liar... without end)."""
    head = struct.pack("!HHHHHH", qid, 0x8400, 0, 1, 0, 0)
    rest = struct.pack("!HHIH", PTR, 1, 120, 2) + b"\xc0\x0c"
    return [head + b"\xc0\x0c" + rest, head + b"\x04liar\xc0\x0c" + rest]


def flood(sock, sender, qid, running):
    try:
        for n in range(FLOOD):
            instance = "liar-%04d._http._tcp.local" % n
            try:
                sock.sendto(message(qid, [record("_http._tcp.local", PTR, encode_name(instance), flush=False)]), sender)
            except OSError:
                pass
    finally:
        running.release()


def serve_mdns(config_path, told):
    with open(config_path) as f:
        c = json.load(f)
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("0.0.0.0", MDNS_PORT))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                 socket.inet_aton(MDNS_GROUP) + socket.inet_aton(c["address"]))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(c["address"]))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 255)
    groups = {s: (MDNS_GROUP, MDNS_PORT)}
    if c.get("ipv6"):
        own6, index = link_local("eth0")
        if own6 is None:
            raise SystemExit("eth0 has no IPv6 link-local address")
        c["own6"] = own6
        s6 = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
        s6.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        s6.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s6.bind(("::", MDNS_PORT))
        s6.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_JOIN_GROUP,
                      socket.inet_pton(socket.AF_INET6, MDNS_GROUP6) + struct.pack("@I", index))
        s6.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_IF, index)
        s6.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_HOPS, 255)
        groups[s6] = (MDNS_GROUP6, MDNS_PORT, 0, index)
    tell_ready(told)
    floods = threading.BoundedSemaphore(2)
    while True:
        for ready in select.select(list(groups), [], [], None)[0]:
            try:
                data, sender = ready.recvfrom(9000)
            except OSError:
                continue
            wanted = questions(data)
            if not wanted:
                continue
            qid = struct.unpack_from("!H", data)[0]
            legacy = sender[1] != MDNS_PORT
            if c["misbehaves"]:
                if any(qtype in (PTR, ANY) for _n, qtype, _u in wanted):
                    for datagram in hostile(qid):
                        try:
                            ready.sendto(datagram, sender)
                        except OSError:
                            pass
                    if floods.acquire(blocking=False):
                        threading.Thread(target=flood, args=(ready, sender, qid, floods), daemon=True).start()
                continue
            said = reply(c, wanted)
            if said is None:
                continue
            # A legacy querier (not port 5353) gets its id and question back, by unicast.
            asked = [(n, t) for n, t, _u in wanted] if legacy else []
            datagram = message(qid if legacy else 0, *said, asked=asked)
            unicast = legacy or all(u for _n, _t, u in wanted)
            try:
                ready.sendto(datagram, sender if unicast else groups[ready])
            except OSError:
                pass
