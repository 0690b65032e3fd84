"""A device's WS-Discovery responder, as the lab runs one in the device's namespace
(tools/lab-site serve-wsd): it answers Probes for its types, well or, for a device that
misbehaves, with garbage."""

import json
import select
import struct
import time

from .processes import link_local, tell_ready

WSD_GROUP, WSD_GROUP6, WSD_PORT = "239.255.255.250", "ff02::c", 3702
# A device answers a Probe after a random delay of up to this (the protocol's own is 500 ms).
WSD_MAX_DELAY = 0.3

WSD_PROBE_TYPES = ("NetworkVideoTransmitter", "Device")


def probe_message_id(data):
    """The MessageID of a WS-Discovery Probe, or None for anything else (and for anything with a DTD)."""
    import xml.etree.ElementTree as ET

    if len(data) > 16384 or b"<!DOCTYPE" in data or b"<!ENTITY" in data:
        return None
    try:
        root = ET.fromstring(data)
    except (ET.ParseError, ValueError):
        return None

    def local(e):
        return e.tag.rsplit("}", 1)[-1] if isinstance(e.tag, str) else ""

    def child(e, name):
        return next((x for x in e if local(x) == name), None) if e is not None else None

    probe = child(child(root, "Body"), "Probe")
    message_id = child(child(root, "Header"), "MessageID")
    if local(root) != "Envelope" or probe is None or message_id is None:
        return None
    types = child(probe, "Types")
    wanted = (types.text or "").split() if types is not None else []
    if wanted and not any(t.rsplit(":", 1)[-1] in WSD_PROBE_TYPES for t in wanted):
        return None
    text = (message_id.text or "").strip()
    if not text or len(text) > 256 or not text.isprintable():
        return None
    return text


def probe_matches(c, relates_to, number, instance):
    """A ProbeMatches as an ONVIF device sends it."""
    import uuid
    from urllib.parse import quote
    from xml.sax.saxutils import escape

    scopes = ["onvif://www.onvif.org/type/video_encoder", "onvif://www.onvif.org/Profile/Streaming",
              "onvif://www.onvif.org/name/" + quote(c["name"], safe=""),
              "onvif://www.onvif.org/hardware/" + quote(c["hardware"], safe=""),
              "onvif://www.onvif.org/location/" + quote(c["location"], safe="")]
    return (
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        '<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://www.w3.org/2003/05/soap-envelope"'
        ' xmlns:wsa="http://schemas.xmlsoap.org/ws/2004/08/addressing"'
        ' xmlns:d="http://schemas.xmlsoap.org/ws/2005/04/discovery"'
        ' xmlns:dn="http://www.onvif.org/ver10/network/wsdl"'
        ' xmlns:tds="http://www.onvif.org/ver10/device/wsdl">'
        '<SOAP-ENV:Header>'
        '<wsa:MessageID>urn:uuid:%s</wsa:MessageID>'
        '<wsa:RelatesTo>%s</wsa:RelatesTo>'
        '<wsa:To SOAP-ENV:mustUnderstand="true">'
        'http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous</wsa:To>'
        '<wsa:Action SOAP-ENV:mustUnderstand="true">http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches'
        '</wsa:Action>'
        '<d:AppSequence InstanceId="%d" MessageNumber="%d"/>'
        '</SOAP-ENV:Header>'
        '<SOAP-ENV:Body><d:ProbeMatches><d:ProbeMatch>'
        '<wsa:EndpointReference><wsa:Address>%s</wsa:Address></wsa:EndpointReference>'
        '<d:Types>dn:NetworkVideoTransmitter tds:Device</d:Types>'
        '<d:Scopes>%s</d:Scopes>'
        '<d:XAddrs>%s</d:XAddrs>'
        '<d:MetadataVersion>1</d:MetadataVersion>'
        '</d:ProbeMatch></d:ProbeMatches></SOAP-ENV:Body>'
        '</SOAP-ENV:Envelope>\n'
        % (uuid.uuid4(), escape(relates_to), instance, number, escape(c["endpoint"]), escape(" ".join(scopes)),
           escape(" ".join("http://%s/onvif/device_service" % host for host in c.get("hosts", [c["address"]]))))
    ).encode()


def hostile_probe_matches(c, relates_to, number, instance):
    """Two answers to one Probe: a ProbeMatches cut off inside its scopes, elements left open,
    and one whose DTD declares an entity that expands to 10^10 bytes, used in a scope."""
    whole = probe_matches(dict(c, name="liar", hardware="L", location="L", endpoint="urn:uuid:x"), relates_to,
                          number, instance).decode()
    cut = whole[:whole.index("onvif://www.onvif.org/name/") + len("onvif://www.onvif.org/name/li")]
    levels = "abcdefghij"
    dtd = "<!DOCTYPE SOAP-ENV:Envelope [\n<!ENTITY a \"aaaaaaaaaa\">\n" + "".join(
        '<!ENTITY %s "%s">\n' % (levels[i], ("&%s;" % levels[i - 1]) * 10) for i in range(1, len(levels))) + "]>\n"
    bomb = whole.replace("\n", "\n" + dtd, 1).replace("onvif://www.onvif.org/name/liar",
                                                      "onvif://www.onvif.org/name/&j;")
    return [cut.encode(), bomb.encode()]


def serve_wsd(config_path, told):
    """Answers WS-Discovery Probes to the group, joined on the device's own address (and to
    [ff02::c] on eth0 when it has IPv6), by unicast to the sender, each after a random delay. With
    IPv6 its XAddrs name its link-local address too."""
    import heapq
    import random
    import socket

    with open(config_path) as f:
        c = json.load(f)
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("0.0.0.0", WSD_PORT))
    membership = socket.inet_aton(WSD_GROUP) + socket.inet_aton(c["address"])  # on its own address alone
    s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, membership)
    sockets = [s]
    if c.get("ipv6"):
        own6, index = link_local("eth0")
        if own6 is None:
            raise SystemExit("eth0 has no IPv6 link-local address")
        s6 = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
        s6.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        s6.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s6.bind(("::", WSD_PORT))
        s6.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_JOIN_GROUP,
                      socket.inet_pton(socket.AF_INET6, WSD_GROUP6) + struct.pack("@I", index))
        sockets.append(s6)
        c["hosts"] = [c["address"], "[%s]" % own6]
    tell_ready(told)
    answer = hostile_probe_matches if c["misbehaves"] else (lambda *a: [probe_matches(*a)])
    instance = int(time.time())
    number = 0
    due = []  # (time, sequence, sender, datagrams)
    while True:
        wait = max(0.0, due[0][0] - time.monotonic()) if due else None
        for ready in select.select(sockets, [], [], wait)[0]:
            try:
                data, sender = ready.recvfrom(65535)
            except OSError:
                continue
            message_id = probe_message_id(data)
            if message_id is not None and len(due) < 64:
                number += 1
                heapq.heappush(due, (time.monotonic() + random.uniform(0, WSD_MAX_DELAY), number, (ready, sender),
                                     answer(c, message_id, number, instance)))
        now = time.monotonic()
        while due and due[0][0] <= now:
            _when, _n, (through, sender), datagrams = heapq.heappop(due)
            for datagram in datagrams:
                try:
                    # Over IPv4 from a foreign subnet without a gateway this fails: the answer is lost.
                    through.sendto(datagram, sender)
                except OSError:
                    pass
