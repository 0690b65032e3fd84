#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Ipv4Address.h"
#include "net/EchoRangeSweep.h"
#include "net/IcmpEcho.h"

namespace {
const std::vector<Ipv4Address> kOrder = {Ipv4Address(10, 94, 7, 1), Ipv4Address(10, 94, 0, 20),
                                         Ipv4Address(10, 94, 3, 5), Ipv4Address(10, 94, 9, 9)};

// An echo reply as the target would send it back for our request.
std::vector<std::uint8_t> Reply(std::uint16_t id, std::uint16_t sequence) {
  std::vector<std::uint8_t> icmp = IcmpEcho::BuildRequest(id, sequence);
  icmp[0] = 0;
  icmp[2] = icmp[3] = 0;
  const std::uint16_t sum = IcmpEcho::Checksum(icmp);
  icmp[2] = static_cast<std::uint8_t>(sum >> 8);
  icmp[3] = static_cast<std::uint8_t>(sum);
  return icmp;
}

// The same behind an IPv4 header from source, as a raw socket reads it.
std::vector<std::uint8_t> WithIpHeader(const std::vector<std::uint8_t>& icmp, Ipv4Address source) {
  std::vector<std::uint8_t> packet = {0x45, 0, 0, static_cast<std::uint8_t>(20 + icmp.size()), 0, 0, 0, 0, 64, 1, 0, 0};
  for (std::uint8_t o : source.Octets()) packet.push_back(o);
  for (std::uint8_t o : Ipv4Address(10, 94, 0, 2).Octets()) packet.push_back(o);
  packet.insert(packet.end(), icmp.begin(), icmp.end());
  return packet;
}

std::optional<std::uint32_t> Match(const std::vector<std::uint8_t>& packet, bool raw, Ipv4Address source,
                                   std::size_t asked = 4) {
  return EchoRangeSweep::MatchReply(packet, raw, source.NetworkOrder(), kOrder, asked, 0x5151, raw);
}

// A datagram socket hands over the ICMP message and names its sender; the
// sequence says which target was asked, and only that target may answer it.
TEST(EchoRangeSweep, AReplyCountsForTheTargetItsSequenceNamesFromThatTargetOnly) {
  struct Case {
    std::string what;
    std::vector<std::uint8_t> packet;
    Ipv4Address source;
    std::size_t asked;
    std::optional<std::uint32_t> match;
  };
  std::vector<std::uint8_t> otherPayload = Reply(0, 2);
  otherPayload.back() ^= 1;
  std::vector<std::uint8_t> request = IcmpEcho::BuildRequest(0, 2);
  const std::vector<std::uint8_t> whole = Reply(0, 2);
  std::vector<std::uint8_t> coded = whole;
  coded[1] = 1;
  const std::vector<Case> cases = {
      {"the target's reply", whole, kOrder[2], 4, 2},
      {"the first target", Reply(0, 0), kOrder[0], 1, 0},
      {"from another target", Reply(0, 2), kOrder[1], 4, std::nullopt},
      {"from a router", Reply(0, 2), Ipv4Address(10, 94, 0, 1), 4, std::nullopt},
      {"a target not asked yet", Reply(0, 3), kOrder[3], 3, std::nullopt},
      {"a sequence beyond the order", Reply(0, 4), kOrder[0], 4, std::nullopt},
      {"a sequence far beyond", Reply(0, 0xFFFF), kOrder[0], 4, std::nullopt},
      {"another payload", otherPayload, kOrder[2], 4, std::nullopt},
      {"a request, not a reply", request, kOrder[2], 4, std::nullopt},
      {"a code other than 0", coded, kOrder[2], 4, std::nullopt},
      {"cut to its header", std::vector<std::uint8_t>(whole.begin(), whole.begin() + 8), kOrder[2], 4, std::nullopt},
      {"cut inside its header", std::vector<std::uint8_t>(whole.begin(), whole.begin() + 7), kOrder[2], 4,
       std::nullopt},
      {"empty", {}, kOrder[2], 4, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(Match(c.packet, false, c.source, c.asked), c.match) << c.what;
}

// A raw socket reads every echo reply of the machine: the identifier tells
// ours, and the source is the IP header's, whatever the socket says.
TEST(EchoRangeSweep, ARawSocketsReplyNeedsOurIdentifierAndAWholeIpHeader) {
  EXPECT_EQ(Match(WithIpHeader(Reply(0x5151, 1), kOrder[1]), true, Ipv4Address()), 1u);
  EXPECT_EQ(Match(WithIpHeader(Reply(0x5152, 1), kOrder[1]), true, kOrder[1]), std::nullopt) << "another id";
  EXPECT_EQ(Match(WithIpHeader(Reply(0x5151, 1), kOrder[2]), true, kOrder[1]), std::nullopt) << "another source";
  std::vector<std::uint8_t> longHeader = WithIpHeader(Reply(0x5151, 1), kOrder[1]);
  longHeader[0] = 0x4F;  // claims 60 bytes of header, past the ICMP message's start
  EXPECT_EQ(Match(longHeader, true, kOrder[1]), std::nullopt);
  EXPECT_EQ(Match(std::vector<std::uint8_t>(longHeader.begin(), longHeader.begin() + 19), true, kOrder[1]),
            std::nullopt);
  std::vector<std::uint8_t> shortIhl = WithIpHeader(Reply(0x5151, 1), kOrder[1]);
  shortIhl[0] = 0x44;
  EXPECT_EQ(Match(shortIhl, true, kOrder[1]), std::nullopt);
}

TEST(EchoRangeSweep, AnEchoOnTheOwnNetworkCostsItselfAndTheKernelsArpRequests) {
  EchoRangeSweep::NeighbourSettings settings;
  EXPECT_EQ(EchoRangeSweep::FramesPerEcho(true, settings), 4);
  EXPECT_EQ(EchoRangeSweep::FramesPerEcho(false, settings), 1);
  settings.solicitations = 0;
  EXPECT_EQ(EchoRangeSweep::FramesPerEcho(true, settings), 1);
}
}  // namespace
