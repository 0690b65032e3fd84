/*
 * Tests ArpFrame against fixed byte images of ARP frames. BuildRequest must write an exact
 * broadcast request or probe, and nothing when the buffer is short. ParseReply must accept only a
 * reply from another machine that answers a question this adapter could have asked. ParseHeard
 * must accept any well-formed request or reply whose Ethernet source and sender MAC agree. Frames
 * are made by editing RealReply at fixed offsets: 0 destination, 6 Ethernet source, 12 EtherType,
 * 14 to 19 types and lengths, 20 operation, 22 sender MAC, 28 sender IPv4, 32 target MAC, 38
 * target IPv4.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "link/ArpFrame.h"

namespace {
// kOwn stands for this computer's adapter; cases write it into a source or sender field to make a
// frame look like one of our own.
const MacAddress kOwn{0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
const MacAddress kDevice{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};

// This computer: kOwn, 10.77.0.1/24 and 192.168.5.1/24.
LinkAdapter Asker() {
  LinkAdapter adapter;
  adapter.name = "eth0";
  adapter.index = 2;
  adapter.mac = kOwn;
  adapter.up = true;
  adapter.networks = {{Ipv4Address(10, 77, 0, 1), 24}, {Ipv4Address(192, 168, 5, 1), 24}};
  return adapter;
}

// "10.77.0.2 is at 00:1A:2B:3C:4D:5E", to 10.77.0.1 at kOwn, as a Linux host sends it.
std::vector<std::uint8_t> RealReply() {
  // Exactly 42 bytes, 14 of Ethernet header and 28 of ARP body with no padding, so every offset
  // the tests edit lies inside it.
  return {
      0x02, 0x00, 0x00, 0x00, 0x00, 0x01,  // Ethernet destination: us
      0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E,  // Ethernet source: the device
      0x08, 0x06,                          // ARP
      0x00, 0x01, 0x08, 0x00, 0x06, 0x04,  // Ethernet, IPv4, 6, 4
      0x00, 0x02,                          // reply
      0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E,  // sender MAC
      0x0A, 0x4D, 0x00, 0x02,              // sender 10.77.0.2
      0x02, 0x00, 0x00, 0x00, 0x00, 0x01,  // target MAC
      0x0A, 0x4D, 0x00, 0x01,              // target 10.77.0.1
  };
}

TEST(ArpFrame, BuildsABroadcastRequestWithTheAdaptersAddress) {
  // The buffer is larger than a frame and zeroed, so the byte just past the frame can be checked
  // as still zero.
  std::array<std::uint8_t, 64> out{};
  ASSERT_EQ(ArpFrame::BuildRequest(out, kOwn, Ipv4Address(10, 77, 0, 1), Ipv4Address(10, 77, 0, 99)),
            ArpFrame::kFrameSize);
  const std::array<std::uint8_t, ArpFrame::kFrameSize> golden{
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06,
      0x00, 0x01, 0x08, 0x00, 0x06, 0x04, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01,
      0x0A, 0x4D, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x4D, 0x00, 0x63,
  };
  // std::equal compares only the first kFrameSize bytes of out; the next line checks the byte
  // after them.
  EXPECT_TRUE(std::equal(golden.begin(), golden.end(), out.begin()));
  EXPECT_EQ(out[ArpFrame::kFrameSize], 0) << "nothing written past the frame";
}

TEST(ArpFrame, SenderZeroMakesAnArpProbe) {
  std::array<std::uint8_t, ArpFrame::kFrameSize> out{};
  // A default Ipv4Address() as sender makes the sender IPv4 field all zero while the sender MAC
  // stays kOwn; the target MAC is zero in both requests.
  ASSERT_EQ(ArpFrame::BuildRequest(out, kOwn, Ipv4Address(), Ipv4Address(192, 168, 1, 108)), ArpFrame::kFrameSize);
  const std::array<std::uint8_t, ArpFrame::kFrameSize> golden{
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06,
      0x00, 0x01, 0x08, 0x00, 0x06, 0x04, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0xA8, 0x01, 0x6C,
  };
  EXPECT_EQ(out, golden);
}

TEST(ArpFrame, TooSmallABufferGetsNothing) {
  std::array<std::uint8_t, ArpFrame::kFrameSize - 1> out{};
  // A buffer one byte short gets 0 and is left untouched, and an empty span also gets 0.
  EXPECT_EQ(ArpFrame::BuildRequest(out, kOwn, Ipv4Address(10, 77, 0, 1), Ipv4Address(10, 77, 0, 2)), 0u);
  EXPECT_EQ(out, (std::array<std::uint8_t, ArpFrame::kFrameSize - 1>{}));
  EXPECT_EQ(ArpFrame::BuildRequest({}, kOwn, Ipv4Address(10, 77, 0, 1), Ipv4Address(10, 77, 0, 2)), 0u);
}

TEST(ArpFrame, ReadsAReply) {
  const auto reply = ArpFrame::ParseReply(RealReply(), Asker());
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->address, Ipv4Address(10, 77, 0, 2));
  EXPECT_EQ(reply->mac, kDevice);
}

TEST(ArpFrame, ReadsAReplyPaddedToTheEthernetMinimum) {
  auto frame = RealReply();
  // 60 bytes is the Ethernet minimum without the frame check sequence; the 18 trailing 0xA5 bytes
  // must be ignored.
  frame.resize(60, 0xA5);
  const auto reply = ArpFrame::ParseReply(frame, Asker());
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->address, Ipv4Address(10, 77, 0, 2));
  EXPECT_EQ(reply->mac, kDevice);
}

TEST(ArpFrame, RefusesWhatIsNoReplyFromAnotherMachine) {
  struct Case {
    const char* what;
    std::size_t at;  // the bytes written there...
    std::vector<std::uint8_t> bytes;
    std::size_t length;  // ...and the frame cut to this length
  };
  const std::size_t full = ArpFrame::kFrameSize;
  // The first four cases only shorten the frame. The rest keep its full length and change one
  // field, including a sender MAC that is ours, zero, broadcast or multicast.
  const Case cases[] = {
      {"empty", 0, {}, 0},
      {"Ethernet header only", 0, {}, 14},
      {"cut in the sender address", 0, {}, 30},
      {"one byte short", 0, {}, full - 1},
      {"IPv4 EtherType", 12, {0x08, 0x00}, full},
      {"VLAN tag", 12, {0x81, 0x00}, full},
      {"a request", 20, {0x00, 0x01}, full},
      {"RARP reply", 20, {0x00, 0x04}, full},
      {"hardware type 6", 14, {0x00, 0x06}, full},
      {"protocol IPv6", 16, {0x86, 0xDD}, full},
      {"hardware length 8", 18, {0x08}, full},
      {"protocol length 16", 19, {0x10}, full},
      {"Ethernet source is ours", 6, {0x02, 0x00, 0x00, 0x00, 0x00, 0x01}, full},
      {"sender MAC is ours", 22, {0x02, 0x00, 0x00, 0x00, 0x00, 0x01}, full},
      {"sender MAC zero", 22, {0, 0, 0, 0, 0, 0}, full},
      {"sender MAC broadcast", 22, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, full},
      {"sender MAC multicast", 22, {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01}, full},
  };
  for (const Case& c : cases) {
    auto frame = RealReply();
    // The edit goes in before the resize, so the cut cases copy nothing and only shorten.
    std::copy(c.bytes.begin(), c.bytes.end(), frame.begin() + static_cast<std::ptrdiff_t>(c.at));
    frame.resize(c.length);
    EXPECT_FALSE(ArpFrame::ParseReply(frame, Asker())) << c.what;
  }
}

// A device answers the question it was asked: to this computer's MAC, at the
// sender address it asks that device with (its own on the device's network,
// 0.0.0.0 in an ARP probe). A reply addressed otherwise answered someone
// else's question, or none: a forger's flood.
TEST(ArpFrame, AReplyAddressedToAnotherIsNoAnswer) {
  struct Edit {
    std::size_t at;
    std::vector<std::uint8_t> bytes;
  };
  struct Case {
    const char* what;
    std::vector<Edit> edits;
    bool answer;
  };
  const Case cases[] = {
      {"to us, as asked", {}, true},
      {"to another machine's MAC", {{32, {0x02, 0x00, 0x00, 0x00, 0x00, 0x02}}}, false},
      {"to MAC zero", {{32, {0, 0, 0, 0, 0, 0}}}, false},
      {"to the broadcast MAC", {{32, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}}, false},
      {"to another machine's address", {{38, {10, 77, 0, 3}}}, false},
      {"to the sender itself (gratuitous)", {{38, {10, 77, 0, 2}}}, false},
      {"to 0.0.0.0, though asked from 10.77.0.1", {{38, {0, 0, 0, 0}}}, false},
      {"to our address on another network", {{38, {192, 168, 5, 1}}}, false},
      {"from our other network, to our address there", {{28, {192, 168, 5, 7}}, {38, {192, 168, 5, 1}}}, true},
      {"from a foreign subnet, to our probe's 0.0.0.0", {{28, {172, 16, 0, 9}}, {38, {0, 0, 0, 0}}}, true},
      {"from a foreign subnet, to an address we never ask it with", {{28, {172, 16, 0, 9}}}, false},
  };
  for (const Case& c : cases) {
    auto frame = RealReply();
    for (const Edit& e : c.edits) {
      std::copy(e.bytes.begin(), e.bytes.end(), frame.begin() + static_cast<std::ptrdiff_t>(e.at));
    }
    const auto reply = ArpFrame::ParseReply(frame, Asker());
    EXPECT_EQ(reply.has_value(), c.answer) << c.what;
    if (reply) {
      EXPECT_EQ(reply->mac, kDevice) << c.what;
    }
  }
}

// What a device says by itself is heard whoever it speaks to: requests for
// its gateway, gratuitous announcements, probes before it takes an address,
// replies to others. Only the machine that sent the frame is heard.
TEST(ArpFrame, HearsWhatADeviceSaysByItself) {
  struct Edit {
    std::size_t at;
    std::vector<std::uint8_t> bytes;
  };
  struct Case {
    const char* what;
    std::vector<Edit> edits;
    bool heard;
    Ipv4Address address;
  };
  // Edits at offset 0 change only the Ethernet destination, which ParseHeard ignores, as it
  // ignores the target fields; only the sender side decides.
  const std::vector<std::uint8_t> broadcast(6, 0xFF);
  const std::vector<std::uint8_t> other{0x02, 0x00, 0x00, 0x00, 0x00, 0x99};
  const Ipv4Address device(10, 77, 0, 2);
  // A sender IPv4 that is broadcast, multicast, loopback or zero is reported as Ipv4Address(), yet
  // the frame still counts as heard. A sender MAC that differs from the Ethernet source, or is
  // zero, broadcast or a group MAC, is not heard.
  const Case cases[] = {
      {"a reply to us", {}, true, device},
      {"a reply to another", {{0, other}, {32, other}, {38, {10, 77, 0, 3}}}, true, device},
      {"a request for its gateway", {{0, broadcast}, {20, {0, 1}}, {32, {0, 0, 0, 0, 0, 0}}}, true, device},
      {"a gratuitous request",
       {{0, broadcast}, {20, {0, 1}}, {32, {0, 0, 0, 0, 0, 0}}, {38, {10, 77, 0, 2}}},
       true,
       device},
      {"a gratuitous reply", {{0, broadcast}, {32, broadcast}, {38, {10, 77, 0, 2}}}, true, device},
      {"a probe: the MAC alone",
       {{0, broadcast}, {20, {0, 1}}, {28, {0, 0, 0, 0}}, {32, {0, 0, 0, 0, 0, 0}}, {38, {192, 168, 1, 108}}},
       true,
       Ipv4Address()},
      {"from a foreign subnet", {{28, {172, 16, 0, 9}}}, true, Ipv4Address(172, 16, 0, 9)},
      {"a broadcast sender address is none", {{28, {255, 255, 255, 255}}}, true, Ipv4Address()},
      {"a multicast sender address is none", {{28, {224, 0, 0, 251}}}, true, Ipv4Address()},
      {"a loopback sender address is none", {{28, {127, 0, 0, 1}}}, true, Ipv4Address()},
      {"padded to the Ethernet minimum", {{42, std::vector<std::uint8_t>(18, 0)}}, true, device},
      {"sender MAC another's (a proxy or a forger)", {{22, other}}, false, {}},
      {"Ethernet source another's", {{6, other}}, false, {}},
      {"from MAC zero", {{6, {0, 0, 0, 0, 0, 0}}, {22, {0, 0, 0, 0, 0, 0}}}, false, {}},
      {"from the broadcast MAC", {{6, broadcast}, {22, broadcast}}, false, {}},
      {"from a group MAC", {{6, {0x01, 0, 0x5E, 0, 0, 1}}, {22, {0x01, 0, 0x5E, 0, 0, 1}}}, false, {}},
      {"IPv4 EtherType", {{12, {0x08, 0x00}}}, false, {}},
      {"RARP request", {{20, {0, 3}}}, false, {}},
      {"operation 0", {{20, {0, 0}}}, false, {}},
      {"hardware type 6", {{14, {0x00, 0x06}}}, false, {}},
      {"protocol IPv6", {{16, {0x86, 0xDD}}}, false, {}},
      {"hardware length 8", {{18, {0x08}}}, false, {}},
      {"protocol length 16", {{19, {0x10}}}, false, {}},
  };
  for (const Case& c : cases) {
    auto frame = RealReply();
    for (const Edit& e : c.edits) {
      // Grows the frame when an edit runs past its end; the padding case extends it from 42 to 60
      // bytes.
      if (frame.size() < e.at + e.bytes.size()) frame.resize(e.at + e.bytes.size());
      std::copy(e.bytes.begin(), e.bytes.end(), frame.begin() + static_cast<std::ptrdiff_t>(e.at));
    }
    const auto heard = ArpFrame::ParseHeard(frame);
    EXPECT_EQ(heard.has_value(), c.heard) << c.what;
    if (!heard) continue;
    // The MAC reported is the Ethernet source at offset 6, which every heard frame shares with its
    // sender MAC.
    EXPECT_EQ(heard->mac, MacAddress(std::span(frame).subspan(6).first<6>())) << c.what;
    EXPECT_EQ(heard->address, c.address) << c.what;
  }
  const auto frame = RealReply();
  // Every cut shorter than the whole reply, from 0 bytes up to 41, must be refused.
  for (std::size_t length = 0; length < frame.size(); ++length) {
    EXPECT_FALSE(ArpFrame::ParseHeard(std::span(frame).first(length))) << length;
  }
}

TEST(ArpFrame, WritesMacsInUpperCaseWithColons) {
  // Text writes each byte as two upper-case hex digits joined by colons, so 0x0a becomes 0A and
  // 0xff becomes FF.
  EXPECT_EQ(kDevice.Text(), "00:1A:2B:3C:4D:5E");
  EXPECT_EQ((MacAddress{0xAB, 0xCD, 0xEF, 0x0a, 0xb0, 0xff}).Text(), "AB:CD:EF:0A:B0:FF");
}
}  // namespace
