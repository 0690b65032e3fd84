"""A device's SSDP responder, as the lab runs one in the device's namespace (tools/lab-site
serve-ssdp): it answers M-SEARCH by unicast after a short random delay and serves its
description.xml; a device that misbehaves serves an entity bomb and streams answers."""

import json
import random
import select
import socket
import threading
import time
import uuid

from .processes import tell_ready

SSDP_GROUP, SSDP_PORT = "239.255.255.250", 1900
SSDP_MAX_DELAY = 0.2
# A hostile stream lasts at most this long, and this many run at once.
STREAM_SECONDS, STREAMS, STREAM_RATE = 10.0, 4, 5000


def search_target(data):
    """The ST of an M-SEARCH (ssdp:discover), or None for anything else."""
    if len(data) > 4096:
        return None
    lines = data.decode("latin-1").split("\r\n")
    if lines[0].strip().upper() != "M-SEARCH * HTTP/1.1":
        return None
    headers = {}
    for line in lines[1:]:
        key, colon, value = line.partition(":")
        if colon:
            headers[key.strip().upper()] = value.strip()
    if headers.get("MAN", "").strip('"') != "ssdp:discover":
        return None
    return headers.get("ST")


def answer(c, st, usn):
    return ("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nEXT:\r\n"
            "LOCATION: http://%s:%d/description.xml\r\nSERVER: Linux/6.1 UPnP/1.0 %s\r\n"
            "ST: %s\r\nUSN: %s\r\n\r\n" % (c["address"], c["port"], c["server"], st, usn)).encode()


def answers(c, st):
    """The answers to an M-SEARCH for st: one per matching target (ssdp:all: each of them)."""
    udn, kind = c["udn"], c["device_type"]
    targets = [("upnp:rootdevice", udn + "::upnp:rootdevice"), (udn, udn), (kind, udn + "::" + kind)]
    return [answer(c, t, usn) for t, usn in targets if st in ("ssdp:all", t)]


def description(c):
    from xml.sax.saxutils import escape

    fields = [("deviceType", c["device_type"]), ("friendlyName", c["friendly_name"]),
              ("manufacturer", c["manufacturer"]), ("modelDescription", c["description"]),
              ("modelName", c["model_name"]), ("modelNumber", c["model_number"]),
              ("serialNumber", c["serial"]), ("UDN", c["udn"])]
    return ('<?xml version="1.0"?>\n<root xmlns="urn:schemas-upnp-org:device-1-0">'
            '<specVersion><major>1</major><minor>0</minor></specVersion><device>%s</device></root>\n'
            % "".join("<%s>%s</%s>" % (k, escape(v), k) for k, v in fields)).encode()


def bomb_description():
    """A description whose DTD declares an entity that expands to 10^10 bytes, used in friendlyName."""
    levels = "abcdefghij"
    dtd = "<!DOCTYPE root [\n<!ENTITY a \"aaaaaaaaaa\">\n" + "".join(
        '<!ENTITY %s "%s">\n' % (levels[i], ("&%s;" % levels[i - 1]) * 10) for i in range(1, len(levels))) + "]>\n"
    return ('<?xml version="1.0"?>\n' + dtd + '<root xmlns="urn:schemas-upnp-org:device-1-0"><device>'
            '<deviceType>urn:schemas-upnp-org:device:Basic:1</deviceType><friendlyName>&j;</friendlyName>'
            '<manufacturer>liar</manufacturer><modelName>&j;</modelName></device></root>\n').encode()


def serve_description(c, body):
    import http.server

    class Description(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        timeout = 10

        def version_string(self):
            return c["server"]

        def log_message(self, format, *args):  # noqa: A002 (the base class's name)
            pass

        def do_GET(self):  # noqa: N802 (the base class's name)
            if self.path.split("?", 1)[0] != "/description.xml":
                self.send_error(404)
                return
            self.send_response(200)
            self.send_header("Content-Type", 'text/xml; charset="utf-8"')
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    class Server(http.server.ThreadingHTTPServer):
        daemon_threads = True

        def handle_error(self, request, client_address):
            pass

    server = Server((c["address"], c["port"]), Description)
    threading.Thread(target=server.serve_forever, daemon=True).start()


def stream(c, sender, running):
    """Answers with ever new USNs to the querier's port, STREAM_RATE a second (ten times what a
    switch's storm control lets through, and no lab machine's whole core), until it closes the
    port (the connected socket then hears the ICMP port unreachable) or STREAM_SECONDS pass."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        s.bind((c["address"], 0))
        s.connect(sender)
        begun = time.monotonic()
        end, sent = begun + STREAM_SECONDS, 0
        while time.monotonic() < end:
            ahead = sent / STREAM_RATE - (time.monotonic() - begun)
            if ahead > 0:
                time.sleep(ahead)
            try:
                s.send(answer(c, "upnp:rootdevice", "uuid:%s::upnp:rootdevice" % uuid.uuid4()))
                sent += 1
            except ConnectionRefusedError:
                break
            except OSError:
                time.sleep(0.001)  # a full queue
    finally:
        s.close()
        running.release()


def serve_ssdp(config_path, told):
    with open(config_path) as f:
        c = json.load(f)
    hostile = c["misbehaves"]
    if hostile:
        c.update(udn="uuid:6c61620a-0000-4000-8000-00000000bad0", device_type="urn:schemas-upnp-org:device:Basic:1")
    serve_description(c, bomb_description() if hostile else description(c))
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("0.0.0.0", SSDP_PORT))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                 socket.inet_aton(SSDP_GROUP) + socket.inet_aton(c["address"]))
    tell_ready(told)
    streams = threading.BoundedSemaphore(STREAMS)
    due = []  # (time, sender, datagrams)
    while True:
        wait = max(0.0, min(d[0] for d in due) - time.monotonic()) if due else None
        if select.select([s], [], [], wait)[0]:
            try:
                data, sender = s.recvfrom(65535)
            except OSError:
                continue
            st = search_target(data)
            if st is not None and len(due) < 64:
                datagrams = answers(c, "upnp:rootdevice" if hostile else st)
                if datagrams:
                    due.append((time.monotonic() + random.uniform(0.02, SSDP_MAX_DELAY), sender, datagrams))
                if hostile and streams.acquire(blocking=False):
                    threading.Thread(target=stream, args=(c, sender, streams), daemon=True).start()
        now = time.monotonic()
        for item in [d for d in due if d[0] <= now]:
            due.remove(item)
            for datagram in item[2]:
                try:
                    s.sendto(datagram, item[1])
                except OSError:
                    pass
