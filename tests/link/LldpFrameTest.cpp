/*
 * Tests LldpFrame::Parse on raw Ethernet frames built in this file. Tlv packs a type and length
 * into a two-byte header, Frame adds the destination, the source MAC and the EtherType, and
 * Management builds a management-address value. Parse must give the source MAC, the first system
 * name, the description and the first usable IPv4 management address in host order. It must give
 * nothing when a frame breaks one of the structural rules the cases list.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/Ipv4Address.h"
#include "link/LldpFrame.h"

namespace {
const MacAddress kDevice{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
using Bytes = std::vector<std::uint8_t>;

// The string's bytes without a terminator.
Bytes Text(const std::string& text) { return {text.begin(), text.end()}; }

// A TLV: 7 bits of type, 9 of length, the value.
Bytes Tlv(unsigned type, const Bytes& value, std::size_t length) {
  // For type 5 and length 300, the first byte is 5<<1 | 300>>8 = 0x0B and the second is 300 & 0xFF
  // = 0x2C. Passing a length apart from the value lets cases declare a length the bytes do not
  // have.
  Bytes tlv{static_cast<std::uint8_t>(type << 1 | length >> 8), static_cast<std::uint8_t>(length)};
  tlv.insert(tlv.end(), value.begin(), value.end());
  return tlv;
}
Bytes Tlv(unsigned type, const Bytes& value) { return Tlv(type, value, value.size()); }

// A management address TLV's value: the address string (its length, the
// family, the address), ifIndex numbering, interface 3, no OID.
Bytes Management(std::uint8_t family, const Bytes& address) {
  // The string length byte counts the family byte as well, so a 4-byte IPv4 address gives 5. The
  // last byte is the OID length.
  Bytes value{static_cast<std::uint8_t>(address.size() + 1), family};
  value.insert(value.end(), address.begin(), address.end());
  value.insert(value.end(), {2, 0, 0, 0, 3, 0});
  return value;
}
Bytes Ipv4Management(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  // Family 1 is IPv4 and family 2 is IPv6, as kIpv6Management uses.
  return Tlv(8, Management(1, {a, b, c, d}));
}

const Bytes kChassis = Tlv(1, {4, 0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E});  // by MAC
const Bytes kPort = Tlv(2, {3, 0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E});     // by MAC
const Bytes kTtl = Tlv(3, {0x00, 0x78});                                 // 120 s
const Bytes kEnd = {0x00, 0x00};
const Bytes kIpv6Management =
    Tlv(8, Management(2, {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0x02, 0x1A, 0x2B, 0xFF, 0xFE, 0x3C, 0x4D, 0x5E}));

// The destination takes bytes 0 to 5, the source bytes 6 to 11 and the EtherType bytes 12 and 13.
// TLVs start at byte 14.
Bytes Frame(std::initializer_list<Bytes> tlvs, const MacAddress& source = kDevice) {
  Bytes frame{0x01, 0x80, 0xC2, 0x00, 0x00, 0x0E};  // nearest bridge
  frame.insert(frame.end(), source.begin(), source.end());
  frame.insert(frame.end(), {0x88, 0xCC});
  for (const Bytes& tlv : tlvs) frame.insert(frame.end(), tlv.begin(), tlv.end());
  return frame;
}

// As a camera running lldpd announces itself: its name, its firmware, its
// IPv6 and IPv4 management addresses, capabilities and an organisation's TLV.
Bytes RealFrame() {
  return Frame({kChassis, kPort, kTtl, Tlv(5, Text("cam-lobby")), Tlv(6, Text("Network Camera, firmware 5.7.1")),
                Tlv(7, {0x00, 0x80, 0x00, 0x80}), kIpv6Management, Ipv4Management(10, 77, 0, 30),
                Tlv(127, {0x00, 0x12, 0x0F, 0x01, 0x03, 0x6C, 0x00, 0x00, 0x10}), kEnd});
}

// managementAddress is an integer in host order, so it is compared with HostOrder() of the
// expected address.
TEST(LldpFrame, ReadsAnAnnouncement) {
  const auto heard = LldpFrame::Parse(RealFrame());
  ASSERT_TRUE(heard);
  EXPECT_EQ(heard->mac, kDevice);
  EXPECT_EQ(heard->systemName, "cam-lobby");
  EXPECT_EQ(heard->systemDescription, "Network Camera, firmware 5.7.1");
  EXPECT_EQ(heard->managementAddress, Ipv4Address(10, 77, 0, 30).HostOrder());
}

// The frame ends with the End TLV, so every strict prefix lacks a complete End, and some are cut
// inside a TLV header or value. Parse must refuse all of them.
TEST(LldpFrame, EveryCutOfAnAnnouncementIsRefused) {
  const auto frame = RealFrame();
  for (std::size_t length = 0; length < frame.size(); ++length) {
    EXPECT_FALSE(LldpFrame::Parse(std::span(frame).first(length))) << length;
  }
}

// A case that expects no name or no management address leaves these fields at their defaults.
TEST(LldpFrame, WalksTheTlvsWithinTheirBounds) {
  struct Case {
    const char* what;
    Bytes frame;
    bool heard;
    std::string name = "";
    Ipv4Address management = {};
  };
  const std::string longName(300, 'n');
  const MacAddress other{0x02, 0x00, 0x00, 0x00, 0x00, 0x99};
  Bytes padded = Frame({kChassis, kPort, kTtl, kEnd});
  // Zero bytes after the End TLV pad the frame to 60 bytes, and the frame must still be accepted.
  padded.resize(60, 0);
  Bytes trailing = Frame({kChassis, kPort, kTtl, Tlv(5, Text("cam")), kEnd});
  trailing.insert(trailing.end(), {0xA5, 0xA5, 0xFF, 0xFF});
  Bytes ipv4 = RealFrame();
  // Bytes 12 and 13 are the EtherType, and setting them to 0x0800 makes the same TLVs a frame
  // Parse must refuse.
  ipv4[12] = 0x08;
  ipv4[13] = 0x00;
  Bytes oidPastItsTlv = Management(1, {10, 77, 0, 30});
  // Setting the OID length to 4 claims four OID bytes that the TLV does not contain.
  oidPastItsTlv.back() = 4;
  // Chassis ID, port ID and TTL must come first in that order, each only once. Chassis IDs of 1
  // and 257 bytes, an empty port ID and a one-byte TTL fail. The End TLV must be present with
  // length 0, and no length may run past the frame. The source MAC must not be zero, broadcast or
  // a group address. A loopback or 5-byte IPv4 management address gives no address and does not
  // refuse the frame.
  const Case cases[] = {
      {"the mandatory three only, padded", padded, true},
      {"bytes after the end", trailing, true, "cam"},
      {"from another machine", Frame({kChassis, kPort, kTtl, Tlv(5, Text("sw")), kEnd}, other), true, "sw"},
      {"a long name is cut", Frame({kChassis, kPort, kTtl, Tlv(5, Text(longName)), kEnd}), true,
       longName.substr(0, LldpFrame::kMaxText)},
      {"the first name counts", Frame({kChassis, kPort, kTtl, Tlv(5, Text("a")), Tlv(5, Text("b")), kEnd}), true, "a"},
      {"IPv6 management only", Frame({kChassis, kPort, kTtl, kIpv6Management, kEnd}), true},
      {"the first IPv4 management address",
       Frame({kChassis, kPort, kTtl, Ipv4Management(10, 77, 0, 31), Ipv4Management(10, 77, 0, 32), kEnd}),
       true,
       "",
       {10, 77, 0, 31}},
      {"loopback management is passed over",
       Frame({kChassis, kPort, kTtl, Ipv4Management(127, 0, 0, 1), Ipv4Management(10, 77, 0, 33), kEnd}),
       true,
       "",
       {10, 77, 0, 33}},
      {"IPv4 family with an address of 5 bytes",
       Frame({kChassis, kPort, kTtl, Tlv(8, Management(1, {10, 77, 0, 34, 1})), kEnd}), true},
      {"no end", Frame({kChassis, kPort, kTtl, Tlv(5, Text("cam"))}), false},
      {"an end with a length", Frame({kChassis, kPort, kTtl, Tlv(0, {0, 0})}), false},
      {"a TLV running past the frame", Frame({kChassis, kPort, kTtl, Tlv(5, Text("abc"), 40)}), false},
      {"a TLV's 9-bit length past the frame", Frame({kChassis, kPort, kTtl, Tlv(5, Text("abc"), 0x1FF)}), false},
      {"a lone byte after the TTL", Frame({kChassis, kPort, kTtl, {0x0A}}), false},
      {"no chassis ID", Frame({kPort, kTtl, kEnd}), false},
      {"port ID before chassis ID", Frame({kPort, kChassis, kTtl, kEnd}), false},
      {"no TTL", Frame({kChassis, kPort, Tlv(5, Text("cam")), kEnd}), false},
      {"an end before the TTL", Frame({kChassis, kPort, kEnd}), false},
      {"a second chassis ID", Frame({kChassis, kPort, kTtl, kChassis, kEnd}), false},
      {"a second TTL", Frame({kChassis, kPort, kTtl, kTtl, kEnd}), false},
      {"a chassis ID of one byte", Frame({Tlv(1, {4}), kPort, kTtl, kEnd}), false},
      {"a chassis ID of 257 bytes", Frame({Tlv(1, Bytes(257, 7)), kPort, kTtl, kEnd}), false},
      {"a port ID of none", Frame({kChassis, Tlv(2, {}), kTtl, kEnd}), false},
      {"a TTL of one byte", Frame({kChassis, kPort, Tlv(3, {0x78}), kEnd}), false},
      {"a management address of nothing", Frame({kChassis, kPort, kTtl, Tlv(8, {}), kEnd}), false},
      {"a management address string of 1", Frame({kChassis, kPort, kTtl, Tlv(8, {1, 1, 2, 0, 0, 0, 3, 0}), kEnd}),
       false},
      {"a management address string past its TLV",
       Frame({kChassis, kPort, kTtl, Tlv(8, {31, 1, 10, 77, 0, 30, 2, 0, 0, 0, 3, 0}), kEnd}), false},
      {"an OID past its TLV", Frame({kChassis, kPort, kTtl, Tlv(8, oidPastItsTlv), kEnd}), false},
      {"IPv4 EtherType", ipv4, false},
      {"from MAC zero", Frame({kChassis, kPort, kTtl, kEnd}, MacAddress{}), false},
      {"from the broadcast MAC", Frame({kChassis, kPort, kTtl, kEnd}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), false},
      {"from a group MAC", Frame({kChassis, kPort, kTtl, kEnd}, {0x01, 0x80, 0xC2, 0x00, 0x00, 0x0E}), false},
  };
  for (const Case& c : cases) {
    const auto heard = LldpFrame::Parse(c.frame);
    EXPECT_EQ(heard.has_value(), c.heard) << c.what;
    if (!heard) continue;
    // mac is always bytes 6 to 11 of the frame, the source address, even in the "another machine"
    // case where it differs from the chassis ID.
    EXPECT_EQ(heard->mac, MacAddress(std::span(c.frame).subspan(6).first<6>())) << c.what;
    EXPECT_EQ(heard->systemName, c.name) << c.what;
    EXPECT_EQ(Ipv4Address::FromHostOrder(heard->managementAddress), c.management) << c.what;
  }
}
}  // namespace
