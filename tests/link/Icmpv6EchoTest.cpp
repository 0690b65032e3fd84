/*
 * Tests Icmpv6Echo by building an all-nodes echo request and comparing it byte for byte with a
 * fixed frame, then by running ParseReply on a fixed reply and on variants of it. Variants are
 * made by writing bytes at fixed offsets and then recomputing the ICMPv6 checksum through
 * Icmpv6Echo::Checksum, so each case passes or fails on its edited field alone. The offsets are:
 * Ethernet at 0, the IPv6 header at 14 with source at 22 and destination at 38, and ICMPv6 at 54.
 * ParseReply takes a frame, our MAC and the identifier we sent, and gives back the sender's MAC
 * and IPv6 source, or nothing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "link/Icmpv6Echo.h"

namespace {
const MacAddress kOwn{0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
const MacAddress kDevice{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
const Ipv6Address kOwnLinkLocal = Ipv6Address::LinkLocalFromMac(kOwn);  // fe80::ff:fe00:1
constexpr std::uint16_t kIdentifier = 0x1234;
// 14 bytes of Ethernet, 40 of IPv6, then ICMPv6 type and code put the checksum at 56.
constexpr std::size_t kChecksumAt = 56;

// The answer a Linux host at kDevice sends to our request (identifier
// 0x1234, sequence 7): from fe80::21a:2bff:fe3c:4d5e to ours, hop limit 64,
// the payload echoed, its checksum worked out apart from the code under test.
std::vector<std::uint8_t> RealReply() {
  return {
      0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x86, 0xDD,  // Ethernet
      0x60, 0x00, 0x00, 0x00, 0x00, 0x10, 0x3A, 0x40,                                      // IPv6, 16 bytes, ICMPv6
      0xFE, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x1A, 0x2B, 0xFF, 0xFE, 0x3C, 0x4D, 0x5E,  // from
      0xFE, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFE, 0x00, 0x00, 0x01,  // to
      0x81, 0x00, 0x33, 0x87, 0x12, 0x34, 0x00, 0x07,                                                  // echo reply
      0x76, 0x61, 0x6E, 0x74, 0x72, 0x65, 0x6C, 0x00,                                                  // payload
  };
}

// Recomputes the ICMPv6 checksum over the addresses and the bytes after the IPv6 header, then
// stores it big-endian at kChecksumAt.
void Rechecksum(std::vector<std::uint8_t>& frame) {
  std::array<std::uint8_t, 16> source{}, destination{};
  std::copy_n(frame.begin() + 22, 16, source.begin());
  std::copy_n(frame.begin() + 38, 16, destination.begin());
  // The length is the IPv6 payload length but no more than the frame holds, so "payload length
  // huge" (0xFFFF) sums only the 16 bytes present.
  const std::size_t length = std::min<std::size_t>(frame.size() - 54, std::size_t{frame[18]} << 8 | frame[19]);
  const std::uint16_t sum =
      Icmpv6Echo::Checksum(Ipv6Address(source), Ipv6Address(destination), std::span(frame).subspan(54, length));
  frame[kChecksumAt] = static_cast<std::uint8_t>(sum >> 8);
  frame[kChecksumAt + 1] = static_cast<std::uint8_t>(sum);
}

TEST(Icmpv6Echo, BuildsAnEchoToAllNodes) {
  // Any change to header fields, payload or checksum makes the frame differ from the golden bytes.
  const auto frame = Icmpv6Echo::BuildAllNodesRequest(kOwn, kOwnLinkLocal, kIdentifier, 7);
  // Checksum 0xADB8 worked out apart from the code under test.
  const std::vector<std::uint8_t> golden{
      0x33, 0x33, 0x00, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x86, 0xDD, 0x60, 0x00, 0x00, 0x00,
      0x00, 0x10, 0x3A, 0xFF, 0xFE, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFE, 0x00,
      0x00, 0x01, 0xFF, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,
      0x80, 0x00, 0xAD, 0xB8, 0x12, 0x34, 0x00, 0x07, 0x76, 0x61, 0x6E, 0x74, 0x72, 0x65, 0x6C, 0x00,
  };
  EXPECT_EQ(frame, golden);
}

TEST(Icmpv6Echo, ReadsAReply) {
  // mac is the Ethernet source and source the IPv6 source of the reply.
  const auto reply = Icmpv6Echo::ParseReply(RealReply(), kOwn, kIdentifier);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->mac, kDevice);
  EXPECT_EQ(reply->source.Text(), "fe80::21a:2bff:fe3c:4d5e");
}

// The request turned round as a host turns it: addresses swapped, type 129,
// the checksum made again. Whatever identifier and sequence were sent.
TEST(Icmpv6Echo, AReplyMadeFromTheRequestIsRead) {
  const Ipv6Address device = Ipv6Address::LinkLocalFromMac(kDevice);
  // Identifiers 0 and 0xFFFF test the ends of the range.
  for (const std::uint16_t identifier : {0x0000, 0x1234, 0xFFFF}) {
    auto frame = Icmpv6Echo::BuildAllNodesRequest(kOwn, kOwnLinkLocal, identifier, 0xBEEF);
    // Swaps the request's addresses: our MAC becomes the destination and kDevice the source; the
    // IPv6 addresses are swapped at 22 and 38 below.
    std::copy(kOwn.begin(), kOwn.end(), frame.begin());
    std::copy(kDevice.begin(), kDevice.end(), frame.begin() + 6);
    std::copy(device.Bytes().begin(), device.Bytes().end(), frame.begin() + 22);
    std::copy(kOwnLinkLocal.Bytes().begin(), kOwnLinkLocal.Bytes().end(), frame.begin() + 38);
    // Sets hop limit 64 at offset 21 and type 129 (echo reply) at offset 54.
    frame[21] = 64;
    frame[54] = 129;
    Rechecksum(frame);
    const auto reply = Icmpv6Echo::ParseReply(frame, kOwn, identifier);
    ASSERT_TRUE(reply) << identifier;
    EXPECT_EQ(reply->mac, kDevice);
    EXPECT_EQ(reply->source, device);
    // The identifier must match what we sent; 0xFFFF + 1 wraps to 0 and is still refused.
    EXPECT_FALSE(Icmpv6Echo::ParseReply(frame, kOwn, static_cast<std::uint16_t>(identifier + 1))) << identifier;
  }
}

// One's complement has two zeros, and a sender may write either.
TEST(Icmpv6Echo, AChecksumOfZeroMayBeWrittenAsOnes) {
  auto frame = RealReply();
  // The last payload word grows by the checksum, so that the sum comes to all ones.
  const std::uint32_t sum = static_cast<std::uint32_t>(frame[kChecksumAt] << 8 | frame[kChecksumAt + 1]);
  // Adds the checksum into the last payload word with end-around carry, so the recomputed checksum
  // comes out as zero.
  std::uint32_t word = static_cast<std::uint32_t>(frame[68] << 8 | frame[69]) + sum;
  word = (word & 0xFFFF) + (word >> 16);
  frame[68] = static_cast<std::uint8_t>(word >> 8);
  frame[69] = static_cast<std::uint8_t>(word);
  Rechecksum(frame);
  ASSERT_EQ(frame[kChecksumAt] << 8 | frame[kChecksumAt + 1], 0);
  EXPECT_TRUE(Icmpv6Echo::ParseReply(frame, kOwn, kIdentifier));
  // The all-ones form of zero must be accepted too.
  frame[kChecksumAt] = frame[kChecksumAt + 1] = 0xFF;
  EXPECT_TRUE(Icmpv6Echo::ParseReply(frame, kOwn, kIdentifier));
}

TEST(Icmpv6Echo, EveryCutOfAReplyIsRefused) {
  const auto frame = RealReply();
  // The IPv6 payload length of 16 covers every byte, so any cut leaves the frame too short.
  for (std::size_t length = 0; length < frame.size(); ++length) {
    EXPECT_FALSE(Icmpv6Echo::ParseReply(std::span(frame).first(length), kOwn, kIdentifier)) << length;
  }
}

TEST(Icmpv6Echo, RefusesWhatIsNoReplyToUsFromAnotherMachine) {
  struct Edit {
    std::size_t at;
    std::vector<std::uint8_t> bytes;
  };
  struct Case {
    const char* what;
    std::vector<Edit> edits;
    bool answer;
    bool rechecksum = true;  // false: the edit stands with the checksum as sent
  };
  // Accepted: bytes after the payload length, and a global source address. Refused: a bad
  // checksum, another EtherType or next header, not sent to our MAC, sent from our own, zero or
  // group MAC, a bad payload length, the wrong type, code or identifier, and an unspecified,
  // loopback or multicast source.
  const Case cases[] = {
      {"as sent", {}, true},
      {"padded past the payload length", {{70, {0xA5, 0xA5, 0xA5, 0xA5}}}, true},
      {"checksum wrong", {{kChecksumAt, {0x33, 0x88}}}, false, false},
      {"payload changed, checksum kept", {{62, {'V'}}}, false, false},
      {"IPv4 EtherType", {{12, {0x08, 0x00}}}, false},
      {"VLAN tag", {{12, {0x81, 0x00}}}, false},
      {"to another MAC", {{0, {0x02, 0x00, 0x00, 0x00, 0x00, 0x02}}}, false},
      {"to all nodes", {{0, {0x33, 0x33, 0x00, 0x00, 0x00, 0x01}}}, false},
      {"from our own MAC", {{6, {0x02, 0x00, 0x00, 0x00, 0x00, 0x01}}}, false},
      {"from MAC zero", {{6, {0, 0, 0, 0, 0, 0}}}, false},
      {"from a group MAC", {{6, {0x33, 0x33, 0x00, 0x00, 0x00, 0x01}}}, false},
      {"IP version 4", {{14, {0x40}}}, false},
      {"a hop-by-hop header first", {{20, {0}}}, false},
      {"UDP", {{20, {17}}}, false},
      {"payload length past the frame", {{18, {0x00, 0x11}}}, false},
      {"payload length huge", {{18, {0xFF, 0xFF}}}, false},
      {"payload length shorter than an echo", {{18, {0x00, 0x07}}}, false},
      {"payload length zero", {{18, {0x00, 0x00}}}, false},
      {"an echo request", {{54, {128}}}, false},
      {"code 1", {{55, {1}}}, false},
      {"a destination unreachable", {{54, {1}}}, false},
      {"another identifier", {{58, {0x12, 0x35}}}, false},
      {"from the unspecified address", {{22, std::vector<std::uint8_t>(16, 0)}}, false},
      {"from loopback", {{22, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}}, false},
      {"from a multicast address", {{22, {0xFF, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}}, false},
      {"from a global address", {{22, {0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9}}}, true},
  };
  for (const Case& c : cases) {
    auto frame = RealReply();
    for (const Edit& e : c.edits) {
      // An edit past the end grows the frame first; the payload length stays 16, so the four added
      // bytes are trailing padding.
      if (frame.size() < e.at + e.bytes.size()) frame.resize(e.at + e.bytes.size());
      std::copy(e.bytes.begin(), e.bytes.end(), frame.begin() + static_cast<std::ptrdiff_t>(e.at));
    }
    // The checksum is redone unless the case tests it, so other edits are judged on their own
    // field.
    if (c.rechecksum) Rechecksum(frame);
    const auto reply = Icmpv6Echo::ParseReply(frame, kOwn, kIdentifier);
    EXPECT_EQ(reply.has_value(), c.answer) << c.what;
    if (reply) {
      // No accepted case edits the source MAC, so it stays kDevice.
      EXPECT_EQ(reply->mac, kDevice) << c.what;
    }
  }
}
}  // namespace
