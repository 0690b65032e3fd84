/*
 * Builds one ICMPv6 echo request to ff02::1 as a complete Ethernet frame and reads echo replies
 * back out of raw frames, with no socket or kernel IPv6 stack involved. Fixed byte offsets,
 * counted from the 14-byte Ethernet header and then the 40-byte IPv6 header, locate every field,
 * and Put16/Get16 write and read them big-endian. Checksum serves both directions:
 * BuildAllNodesRequest calls it once every byte it covers is written, and ParseReply recomputes it
 * over the received bytes and compares. ParseReply runs cheap structural checks before the
 * checksum and tests the source addresses last.
 */
#include "link/Icmpv6Echo.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "link/EthernetFrame.h"

namespace {
constexpr std::uint16_t kEtherTypeIpv6 = 0x86DD;
constexpr std::uint8_t kNextHeaderIcmpv6 = 58;
constexpr std::uint8_t kEchoRequest = 128;
constexpr std::uint8_t kEchoReply = 129;

// Offsets: the IPv6 header after Ethernet's, then the echo.
constexpr std::size_t kIp = Icmpv6Echo::kEthernetHeader;
// IPv6 header fields: payload length at 4, next header at 6, hop limit at 7, source at 8 to 23,
// destination at 24 to 39.
constexpr std::size_t kIpPayloadLength = kIp + 4;
constexpr std::size_t kIpNextHeader = kIp + 6;
constexpr std::size_t kIpHopLimit = kIp + 7;
constexpr std::size_t kIpSource = kIp + 8;
constexpr std::size_t kIpDestination = kIp + 24;
// The echo starts at 14 + 40 = 54: type 54, code 55, checksum 56, identifier 58, sequence 60,
// payload from 62.
constexpr std::size_t kIcmp = kIp + Icmpv6Echo::kIpv6Header;
constexpr std::size_t kIcmpType = kIcmp;
constexpr std::size_t kIcmpCode = kIcmp + 1;
constexpr std::size_t kIcmpChecksum = kIcmp + 2;
constexpr std::size_t kIcmpIdentifier = kIcmp + 4;
constexpr std::size_t kIcmpSequence = kIcmp + 6;

// Short, and the same every time: it only has to come back.
constexpr std::uint8_t kPayload[] = {'v', 'a', 'n', 't', 'r', 'e', 'l', 0};

// The IPv6 multicast mapping onto Ethernet: 33:33 followed by the group address's last four bytes.
const MacAddress kAllNodesMac{0x33, 0x33, 0x00, 0x00, 0x00, 0x01};
const Ipv6Address kAllNodes({0xFF, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});

// Network byte order; the caller keeps at + 1 inside out.
void Put16(std::span<std::uint8_t> out, std::size_t at, std::uint16_t v) {
  out[at] = static_cast<std::uint8_t>(v >> 8);
  out[at + 1] = static_cast<std::uint8_t>(v);
}

// No bounds check: ParseReply tests the frame's length before it calls this.
std::uint16_t Get16(std::span<const std::uint8_t> in, std::size_t at) {
  return static_cast<std::uint16_t>(in[at] << 8 | in[at + 1]);
}

// Reads 16 bytes from at, so at + 16 must not pass the end; the destination ends at 54, inside the
// 62 bytes ParseReply demands.
Ipv6Address GetIpv6(std::span<const std::uint8_t> in, std::size_t at) {
  std::array<std::uint8_t, Ipv6Address::kSize> bytes{};
  std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(at), bytes.size(), bytes.begin());
  return Ipv6Address(bytes);
}

// Adds bytes to a running one's complement sum as big-endian 16-bit words;
// an odd length's last byte counts as the high half of a word.
std::uint32_t Sum(std::uint32_t sum, std::span<const std::uint8_t> bytes) {
  // Carries pile up above bit 15 of the 32-bit sum and are folded once, in Checksum.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) sum += static_cast<std::uint32_t>(bytes[i] << 8 | bytes[i + 1]);
  // For {0x12, 0x34, 0x56} this adds 0x1234 and then 0x5600.
  if (bytes.size() % 2 != 0) sum += static_cast<std::uint32_t>(bytes.back() << 8);
  return sum;
}
}  // namespace

std::uint16_t Icmpv6Echo::Checksum(const Ipv6Address& source, const Ipv6Address& destination,
                                   std::span<const std::uint8_t> message) {
  // Pseudo-header first: the 16 bytes of the source address, then the 16 of the destination.
  std::uint32_t sum = Sum(0, source.Bytes());
  sum = Sum(sum, destination.Bytes());
  // The upper-layer length as 32 bits, three zero bytes and the next header;
  // a message fits in an IPv6 payload, so its length in 16 bits.
  sum += static_cast<std::uint32_t>(message.size() >> 16) + static_cast<std::uint32_t>(message.size() & 0xFFFF);
  sum += kNextHeaderIcmpv6;
  // Skipping bytes 2 and 3 reads the checksum field as zero, so the whole message can be passed
  // whether that field is still zero or already holds a checksum.
  if (message.size() >= 4) {
    sum = Sum(sum, message.first(2));
    sum = Sum(sum, message.subspan(4));
  } else {
    sum = Sum(sum, message);
  }
  while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

std::vector<std::uint8_t> Icmpv6Echo::BuildAllNodesRequest(const MacAddress& source, const Ipv6Address& linkLocal,
                                                           std::uint16_t identifier, std::uint16_t sequence) {
  // Eight header bytes plus the eight payload bytes: 16, so the frame is 54 + 16 = 70 bytes.
  const std::size_t icmpLength = kEchoHeader + sizeof kPayload;
  // Zero-filled, so the traffic class, flow label, code and checksum bytes start at zero.
  std::vector<std::uint8_t> frame(kIcmp + icmpLength, 0);
  std::copy(kAllNodesMac.begin(), kAllNodesMac.end(), frame.begin() + EthernetFrame::kDestinationAt);
  std::copy(source.begin(), source.end(), frame.begin() + EthernetFrame::kSourceAt);
  Put16(frame, EthernetFrame::kTypeAt, kEtherTypeIpv6);
  frame[kIp] = 0x60;  // version 6, traffic class and flow label 0
  Put16(frame, kIpPayloadLength, static_cast<std::uint16_t>(icmpLength));
  frame[kIpNextHeader] = kNextHeaderIcmpv6;
  frame[kIpHopLimit] = 255;
  std::copy(linkLocal.Bytes().begin(), linkLocal.Bytes().end(), frame.begin() + kIpSource);
  std::copy(kAllNodes.Bytes().begin(), kAllNodes.Bytes().end(), frame.begin() + kIpDestination);
  frame[kIcmpType] = kEchoRequest;
  Put16(frame, kIcmpIdentifier, identifier);
  Put16(frame, kIcmpSequence, sequence);
  std::copy(std::begin(kPayload), std::end(kPayload), frame.begin() + kIcmp + kEchoHeader);
  // Last, once everything it covers is written, and over the same two addresses the header
  // carries.
  Put16(frame, kIcmpChecksum, Checksum(linkLocal, kAllNodes, std::span(frame).subspan(kIcmp)));
  return frame;
}

std::optional<Icmpv6Echo::Reply> Icmpv6Echo::ParseReply(std::span<const std::uint8_t> frame, const MacAddress& ours,
                                                        std::uint16_t identifier) {
  // 62 bytes covers every fixed read below: both addresses and the identifier.
  if (frame.size() < kIcmp + kEchoHeader) return std::nullopt;
  const auto ethernet = EthernetFrame::FromOneMachine(frame, kEtherTypeIpv6);
  // Only frames addressed to our own MAC pass, so our multicast request heard back and our own
  // frames are dropped.
  if (!ethernet || ethernet->destination != ours || ethernet->source == ours) return std::nullopt;
  if (frame[kIp] >> 4 != 6 || frame[kIpNextHeader] != kNextHeaderIcmpv6) return std::nullopt;
  const std::size_t payloadLength = Get16(frame, kIpPayloadLength);
  // The declared payload must hold an echo header and fit in the bytes captured after the IPv6
  // header; only those payload bytes are checksummed.
  if (payloadLength < kEchoHeader || payloadLength > frame.size() - kIcmp) return std::nullopt;
  if (frame[kIcmpType] != kEchoReply || frame[kIcmpCode] != 0 || Get16(frame, kIcmpIdentifier) != identifier) {
    return std::nullopt;
  }
  const Ipv6Address source = GetIpv6(frame, kIpSource);
  const Ipv6Address destination = GetIpv6(frame, kIpDestination);
  // One's complement has two zeros: a sender may write either.
  const std::uint16_t expected = Checksum(source, destination, frame.subspan(kIcmp, payloadLength));
  const std::uint16_t written = Get16(frame, kIcmpChecksum);
  if (written != expected && !(expected == 0 && written == 0xFFFF)) return std::nullopt;
  const Ipv6Address loopback({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
  if (source == Ipv6Address() || source == loopback || source.IsMulticast()) return std::nullopt;
  return Reply{ethernet->source, source};
}
