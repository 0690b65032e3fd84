"""A device's web server, as the lab runs one in the device's namespace (tools/lab-site serve-web)."""

import json

from .processes import tell_ready

# Connections a misbehaving device holds at once; beyond, it drops the oldest.
HELD_CONNECTIONS = 64


def serve_web(config_path, told):
    """A device's web server: the page at its path, "/" redirecting there when the path is another,
    on port 80 and/or 443 (self-signed). Threaded, so that a slow client holds nobody up."""
    with open(config_path) as f:
        c = json.load(f)
    if c["misbehaves"]:
        serve_hostile_web(c, told)
        return
    import http.server  # only the servers need these, and they take a while to import
    import threading

    with open(c["page"], "rb") as f:
        page = f.read()
    path = c["path"]

    class Page(http.server.BaseHTTPRequestHandler):
        server_version = c["server"]
        protocol_version = "HTTP/1.1"
        timeout = 10  # an idle keep-alive connection ends

        def version_string(self):
            return self.server_version  # and nothing of Python's

        def log_message(self, format, *args):  # noqa: A002 (the base class's name)
            pass

        def do_GET(self):  # noqa: N802 (the base class's name)
            self.answer(True)

        def do_HEAD(self):  # noqa: N802
            self.answer(False)

        def answer(self, with_body):
            target = self.path.split("?", 1)[0]
            if target == "/" and path != "/":
                body = b"<html><body><a href=\"%s\">Moved</a></body></html>\n" % path.encode()
                self.reply(302, body, with_body, [("Location", path)])
            elif target == path:
                self.reply(200, page, with_body)
            else:
                self.send_error(404)

        def reply(self, status, body, with_body, headers=()):
            self.send_response(status)
            for k, v in [("Content-Type", "text/html; charset=utf-8"), ("Content-Length", str(len(body))), *headers]:
                self.send_header(k, v)
            self.end_headers()
            if with_body:
                self.wfile.write(body)

    class Server(http.server.ThreadingHTTPServer):
        def handle_error(self, request, client_address):
            pass  # a client that went away is no news

    servers = []
    if c["http"]:
        servers.append(Server((c["address"], 80), Page))
    if c["https"]:
        import ssl

        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(c["certificate"], c["key"])

        class TlsServer(Server):
            # The handshake happens in the connection's own thread, never in the one that accepts.
            def finish_request(self, request, client_address):
                request.settimeout(10)
                try:
                    tls = context.wrap_socket(request, server_side=True)
                except (OSError, ValueError):
                    return
                try:
                    Page(tls, client_address, self)
                finally:
                    tls.close()

        servers.append(TlsServer((c["address"], 443), Page))
    tell_ready(told)
    for server in servers[1:]:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    servers[0].serve_forever()


def serve_hostile_web(c, told):
    """Port 80: a valid head, then an endless page with no title, as fast as the client reads it
    (one blocking write at a time: nothing piles up here). Port 443: accepts and never says a word,
    holding each connection until its client closes. Both drop their oldest connection beyond
    HELD_CONNECTIONS."""
    import collections
    import socket
    import threading

    head = ("HTTP/1.1 200 OK\r\nServer: %s\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n"
            "<html><!--" % c["server"]).encode()
    filler = b"lab filler " * 1489  # 16 KiB, no markup

    def listener(port):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind((c["address"], port))
        s.listen(64)
        return s

    streams = collections.deque()  # port 80's connections, oldest first
    lock = threading.Lock()

    def endless(conn):
        try:
            try:
                conn.settimeout(2.0)
                request = b""
                while b"\r\n\r\n" not in request and len(request) < 8192:
                    chunk = conn.recv(4096)
                    if not chunk:
                        return
                    request += chunk
            except OSError:
                pass  # no request in time: the head comes anyway
            conn.settimeout(None)
            conn.sendall(head)
            while True:
                conn.sendall(filler)  # blocks while the client does not read; fails once it closes
        except OSError:
            pass
        finally:
            with lock:
                if conn in streams:
                    streams.remove(conn)
            conn.close()

    def serve_endless(s):
        while True:
            conn, _ = s.accept()
            with lock:
                streams.append(conn)
                if len(streams) > HELD_CONNECTIONS:
                    try:
                        streams.popleft().shutdown(socket.SHUT_RDWR)  # its thread wakes and closes it
                    except OSError:
                        pass
            threading.Thread(target=endless, args=(conn,), daemon=True).start()

    def serve_silent(s):
        import selectors

        held = collections.deque()
        sel = selectors.DefaultSelector()
        sel.register(s, selectors.EVENT_READ)

        def drop(conn):
            sel.unregister(conn)
            held.remove(conn)
            conn.close()

        while True:
            for key, _ in sel.select():
                conn = key.fileobj
                if conn is s:
                    conn, _ = s.accept()
                    held.append(conn)
                    sel.register(conn, selectors.EVENT_READ)
                    if len(held) > HELD_CONNECTIONS:
                        drop(held[0])
                    continue
                if conn not in held:
                    continue
                try:
                    gone = not conn.recv(4096)  # whatever it says is ignored
                except OSError:
                    gone = True
                if gone:
                    drop(conn)

    plain, secure = listener(80), listener(443)
    tell_ready(told)
    threading.Thread(target=serve_endless, args=(plain,), daemon=True).start()
    serve_silent(secure)
