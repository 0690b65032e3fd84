"""Devices that speak unasked, as the lab runs them in a device's namespace (tools/lab-site
serve-garp, serve-dhcp, serve-lldp): each sends its frame from a packet socket on eth0 when it
starts and then every period_s seconds, and hears nothing. The frames are built by pure
functions, so that the tests can read what a device says."""

import json
import socket
import struct
import time

from .processes import tell_ready

BROADCAST = b"\xff" * 6
LLDP_GROUP = bytes.fromhex("0180c200000e")
ETH_P_ARP, ETH_P_IP, ETH_P_LLDP = 0x0806, 0x0800, 0x88CC


def mac_bytes(mac):
    return bytes.fromhex(mac.replace(":", ""))


def arp_request(mac, sender, target):
    """A broadcast ARP request from mac at sender for target: a gratuitous ARP when both are its own."""
    own = mac_bytes(mac)
    return (BROADCAST + own + struct.pack("!HHHBBH", ETH_P_ARP, 1, ETH_P_IP, 6, 4, 1) + own
            + socket.inet_aton(sender) + b"\0" * 6 + socket.inet_aton(target))


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def dhcp_discover(mac, hostname, vendor_class, xid):
    """A DHCP DISCOVER as a camera without an address broadcasts it: from 0.0.0.0:68 to
    255.255.255.255:67, with its host name (option 12) and vendor class (option 60)."""
    own = mac_bytes(mac)
    options = bytes([53, 1, 1]) + bytes([61, 7, 1]) + own
    options += bytes([12, len(hostname)]) + hostname.encode()
    options += bytes([60, len(vendor_class)]) + vendor_class.encode()
    options += bytes([55, 4, 1, 3, 6, 15]) + b"\xff"
    bootp = struct.pack("!BBBBIHH4s4s4s4s16s64s128s", 1, 1, 6, 0, xid, 0, 0x8000, b"\0" * 4, b"\0" * 4,
                        b"\0" * 4, b"\0" * 4, own, b"", b"") + b"\x63\x82\x53\x63" + options
    bootp += b"\0" * max(0, 300 - len(bootp))  # BOOTP's minimum, as clients pad it
    udp = struct.pack("!HHHH", 68, 67, 8 + len(bootp), 0) + bootp  # no UDP checksum: allowed over IPv4
    header = struct.pack("!BBHHHBBH4s4s", 0x45, 0x10, 20 + len(udp), 0, 0, 64, 17, 0, b"\0" * 4, b"\xff" * 4)
    header = header[:10] + struct.pack("!H", checksum(header)) + header[12:]
    return BROADCAST + own + struct.pack("!H", ETH_P_IP) + header + udp


def lldp_frame(mac, address, system_name, system_description, ifname="eth0", if_index=2):
    """An LLDP frame: chassis ID (its MAC), port ID (ifname), TTL 120, system name and description,
    management address (its IPv4 address), end."""
    own = mac_bytes(mac)

    def tlv(kind, value):
        return struct.pack("!H", kind << 9 | len(value)) + value

    management = bytes([5, 1]) + socket.inet_aton(address) + bytes([2]) + struct.pack("!I", if_index) + b"\0"
    body = (tlv(1, b"\x04" + own) + tlv(2, b"\x05" + ifname.encode()) + tlv(3, struct.pack("!H", 120))
            + tlv(5, system_name.encode()) + tlv(6, system_description.encode()) + tlv(8, management) + tlv(0, b""))
    return LLDP_GROUP + own + struct.pack("!H", ETH_P_LLDP) + body


def frames(kind, c, count):
    """The frames a device of kind sends on its count-th turn (0: at start)."""
    if kind == "garp":
        gateway = [arp_request(c["mac"], c["address"], c["gateway"])]
        return [arp_request(c["mac"], c["address"], c["address"])] + gateway if count == 0 else gateway
    if kind == "dhcp":
        xid = int.from_bytes(mac_bytes(c["mac"])[2:], "big") ^ count
        return [dhcp_discover(c["mac"], c["hostname"], c["vendor_class"], xid & 0xFFFFFFFF)]
    if kind == "lldp":
        return [lldp_frame(c["mac"], c["address"], c["system_name"], c["system_description"],
                           if_index=socket.if_nametoindex("eth0"))]
    raise ValueError(kind)


def serve_talker(kind, config_path, told):
    with open(config_path) as f:
        c = json.load(f)
    s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, 0)  # protocol 0: sends, hears nothing
    s.bind(("eth0", 0))
    tell_ready(told)
    count = 0
    while True:
        for frame in frames(kind, c, count):
            try:
                s.send(frame)
            except OSError:  # the link is down (unplugged); the next turn tries again
                pass
        count += 1
        time.sleep(c["period_s"])
