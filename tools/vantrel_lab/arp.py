"""A late device's ARP responder, as the lab runs one in the device's namespace
(tools/lab-site serve-arp)."""

import select
import time

from .processes import tell_ready


def serve_arp(address, mac, delay_ms, told):
    """Answers ARP requests and probes for address as mac, each delay_ms after it came; the
    kernel of this namespace stays silent (arp_ignore 8). Survives the link going down."""
    import heapq
    import socket
    import struct

    own_ip, own_mac = socket.inet_aton(address), bytes.fromhex(mac.replace(":", ""))
    s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0806))
    s.bind(("eth0", 0x0806))
    tell_ready(told)
    due = []  # (time, sequence, frame)
    sequence = 0
    while True:
        wait = max(0.0, due[0][0] - time.monotonic()) if due else None
        if select.select([s], [], [], wait)[0]:
            try:
                data, (_if, _proto, pkttype, _ha, _addr) = s.recvfrom(128)
            except OSError:  # the link went down; the socket hears again once it is up
                time.sleep(0.05)
                continue
            if pkttype == socket.PACKET_OUTGOING or len(data) < 42 or data[14:22] != bytes.fromhex("0001080006040001"):
                continue
            sha, spa, tpa = data[22:28], data[28:32], data[38:42]
            if tpa != own_ip or sha[0] & 1:
                continue
            # As Linux answers: to the asker's MAC, and to 0.0.0.0 for a probe.
            reply = sha + own_mac + struct.pack("!HHHBBH", 0x0806, 1, 0x0800, 6, 4, 2) + own_mac + own_ip + sha + spa
            sequence += 1
            heapq.heappush(due, (time.monotonic() + delay_ms / 1000.0, sequence, reply))
        now = time.monotonic()
        while due and due[0][0] <= now:
            try:
                s.send(heapq.heappop(due)[2])
            except OSError:
                pass
