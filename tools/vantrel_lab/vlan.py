"""The camera VLAN's devices, as the lab runs them in the VLAN's namespace (tools/lab-site
serve-vlan): one process on a packet socket answers ARP and ICMP echo for every device, each
with its own MAC.

A kernel interface per device (a macvlan each) would copy every broadcast to every device, and
on a machine of two cores that copying cannot keep up with a sweep asking 5,000 addresses a
second of a VLAN of a few hundred devices: answers are dropped or come seconds late. Here each
request is read once and looked up in a table. The namespace's eth0 has no IPv4 address (its
kernel answers nothing) and is promiscuous, so that frames to the devices' MACs reach it.
"""

import json
import select
import socket
import struct
import time

from .processes import tell_ready
from .talkers import checksum

ETH_P_ALL = 0x0003
ARP_REQUEST_HEAD = bytes.fromhex("0001080006040001")


def arp_reply(frame, table):
    """The reply to an ARP request or probe for one of the devices, else None. As Linux answers:
    to the asker's MAC, and to 0.0.0.0 for a probe."""
    if len(frame) < 42 or frame[12:14] != b"\x08\x06" or frame[14:22] != ARP_REQUEST_HEAD:
        return None
    sha, spa, tpa = frame[22:28], frame[28:32], frame[38:42]
    mac = table.get(tpa)
    if mac is None or sha[0] & 1:
        return None
    return sha + mac + struct.pack("!HHHBBH", 0x0806, 1, 0x0800, 6, 4, 2) + mac + tpa + sha + spa


def echo_reply(frame, table):
    """The reply to an ICMP echo request to one of the devices at its own MAC, else None."""
    if len(frame) < 34 or frame[12:14] != b"\x08\x00" or frame[14] >> 4 != 4:
        return None
    header = (frame[14] & 0x0F) * 4
    total = struct.unpack("!H", frame[16:18])[0]
    if header < 20 or total < header + 8 or len(frame) < 14 + total or frame[23] != 1:
        return None
    if struct.unpack("!H", frame[20:22])[0] & 0x3FFF:  # a fragment: devices of the lab never get one
        return None
    source, target = frame[26:30], frame[30:34]
    mac = table.get(target)
    icmp = frame[14 + header:14 + total]
    if mac is None or frame[0:6] != mac or icmp[0] != 8 or icmp[1] != 0 or source[0] in (0, 127) or source[0] >= 224:
        return None
    icmp = b"\x00\x00\x00\x00" + icmp[4:]
    icmp = icmp[:2] + struct.pack("!H", checksum(icmp)) + icmp[4:]
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(icmp), 0, 0x4000, 64, 1, 0, target, source)
    ip = ip[:10] + struct.pack("!H", checksum(ip)) + ip[12:]
    return frame[6:12] + mac + b"\x08\x00" + ip + icmp


def serve_vlan(config_path, told):
    with open(config_path) as f:
        devices = json.load(f)["devices"]
    table = {socket.inet_aton(d["ip"]): bytes.fromhex(d["mac"].replace(":", "")) for d in devices}
    s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL))
    # A sweep at 10,000 frames a second must not overflow it while this process waits for a core.
    s.setsockopt(socket.SOL_SOCKET, 33, 8 << 20)  # SO_RCVBUFFORCE
    s.bind(("eth0", ETH_P_ALL))
    tell_ready(told)
    while True:
        select.select([s], [], [])
        while True:
            try:
                frame, (_if, _proto, pkttype, _ha, _addr) = s.recvfrom(2048, socket.MSG_DONTWAIT)
            except BlockingIOError:
                break
            except OSError:  # the link went down; the socket hears again once it is up
                time.sleep(0.05)
                break
            if pkttype == socket.PACKET_OUTGOING:
                continue
            reply = arp_reply(frame, table) or echo_reply(frame, table)
            if reply is not None:
                try:
                    s.send(reply)
                except OSError:
                    pass
