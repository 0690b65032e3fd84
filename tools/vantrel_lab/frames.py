"""Counts the ARP requests the lab's computer sends (tools/lab-site frames IFNAME MAC): the rate
the switch's storm control would see. It sends nothing.

Run on the computer until SIGTERM or SIGINT; prints "ready" once it hears, then at the end one
JSON object: frames, the most in any one second sliding on the kernel's timestamps, the most in
any whole second of the clock, the first and last timestamps (s), the frames the kernel could not
hand over (lost: the other figures are then too low), and of the broadcast requests
(a sweep's; the kernel refreshes its entries by unicast): how many addresses were asked, how many
of them more than once, and how many requests asked for one of the computer's own addresses.
"""

import json
import signal
import socket
import struct
import sys

SO_TIMESTAMPNS = 35
SOL_PACKET, PACKET_STATISTICS = 263, 6
ETH_P_ALL = 0x0003  # what the computer sends reaches only sockets of all protocols


def peaks(stamps, window=1_000_000_000):
    """(most frames in any window sliding over stamps, most in any window-aligned bin); stamps
    in ns, ascending."""
    sliding, first = 0, 0
    for last, t in enumerate(stamps):
        while stamps[first] <= t - window:
            first += 1
        sliding = max(sliding, last - first + 1)
    bins = {}
    for t in stamps:
        bins[t // window] = bins.get(t // window, 0) + 1
    return sliding, max(bins.values(), default=0)


def count_requests(ifname, mac, own_addresses=()):
    own = bytes.fromhex(mac.replace(":", ""))
    own_addresses = {socket.inet_aton(a) for a in own_addresses}
    asked = {}
    s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL))
    s.setsockopt(socket.SOL_SOCKET, 33, 16 << 20)  # SO_RCVBUFFORCE: a sweep at 10,000 a second
    s.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
    s.bind((ifname, ETH_P_ALL))
    s.settimeout(0.1)  # a signal's handler runs, and the receive is retried: look at stopping now and then
    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(1))
    signal.signal(signal.SIGINT, lambda *_: stopping.append(1))
    print("ready", flush=True)
    stamps, dropped = [], 0
    while not stopping:
        try:
            frame, ancillary, _flags, (_if, _proto, pkttype, _ha, _addr) = s.recvmsg(64, 64)
        except (InterruptedError, TimeoutError):
            continue
        if pkttype != socket.PACKET_OUTGOING or frame[6:12] != own or frame[12:14] != b"\x08\x06" \
                or frame[20:22] != b"\x00\x01":
            continue
        if frame[0:6] == b"\xff" * 6 and len(frame) >= 42:
            asked[frame[38:42]] = asked.get(frame[38:42], 0) + 1
        for level, kind, data in ancillary:
            if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS:
                seconds, nanoseconds = struct.unpack("qq", data[:16])
                stamps.append(seconds * 1_000_000_000 + nanoseconds)
                break
        else:
            dropped += 1
    stamps.sort()
    sliding, binned = peaks(stamps)
    _packets, lost = struct.unpack("II", s.getsockopt(SOL_PACKET, PACKET_STATISTICS, 8))
    json.dump({"frames": len(stamps), "sliding": sliding, "binned": binned, "untimed": dropped,
               "lost": lost, "targets": len(asked), "repeated": sum(n > 1 for n in asked.values()),
               "own": sum(n for target, n in asked.items() if target in own_addresses),
               "first": stamps[0] / 1e9 if stamps else None, "last": stamps[-1] / 1e9 if stamps else None},
              sys.stdout)
    print(flush=True)
