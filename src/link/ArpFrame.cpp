/*
 * Builds and reads ARP frames as plain byte spans at fixed offsets: an Ethernet II header
 * (destination, source, EtherType) followed by the 28-byte IPv4-over-Ethernet ARP body.
 * BuildRequest fills a broadcast request into the caller's buffer. ParseReply keeps only a reply
 * addressed back to the asking adapter. ParseHeard keeps any request or reply whose sender
 * hardware address is its Ethernet source. Multi-byte fields go through Put16 and Get16 in
 * big-endian order, and every function checks for kFrameSize bytes before touching any offset, the
 * highest being kArpTargetIp + 4 = 42.
 */
#include "link/ArpFrame.h"

#include <algorithm>

#include "link/EthernetFrame.h"

namespace {
constexpr std::uint16_t kEtherTypeArp = 0x0806;
constexpr std::uint16_t kEtherTypeIpv4 = 0x0800;
constexpr std::uint16_t kHardwareEthernet = 1;
constexpr std::uint16_t kOpRequest = 1;
constexpr std::uint16_t kOpReply = 2;

// Offsets within the frame: Ethernet header, then the ARP body.
constexpr std::size_t kEthDest = 0;
constexpr std::size_t kEthSource = 6;
constexpr std::size_t kEthType = 12;
constexpr std::size_t kArpHtype = 14;
constexpr std::size_t kArpPtype = 16;
constexpr std::size_t kArpHlen = 18;
constexpr std::size_t kArpPlen = 19;
constexpr std::size_t kArpOp = 20;
constexpr std::size_t kArpSenderMac = 22;
constexpr std::size_t kArpSenderIp = 28;
constexpr std::size_t kArpTargetMac = 32;
constexpr std::size_t kArpTargetIp = 38;

// Writes v high byte first: 0x0806 becomes 0x08 then 0x06. There is no bounds check here;
// BuildRequest's size check covers every offset it uses.
void Put16(std::span<std::uint8_t> out, std::size_t at, std::uint16_t v) {
  out[at] = static_cast<std::uint8_t>(v >> 8);
  out[at + 1] = static_cast<std::uint8_t>(v);
}

void PutAddress(std::span<std::uint8_t> out, std::size_t at, Ipv4Address address) {
  const auto octets = address.Octets();
  std::copy(octets.begin(), octets.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
}

void PutMac(std::span<std::uint8_t> out, std::size_t at, const MacAddress& mac) {
  std::copy(mac.begin(), mac.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
}

std::uint16_t Get16(std::span<const std::uint8_t> in, std::size_t at) {
  // in[at] is promoted to int before the shift, so the bytes 0x08, 0x06 read back as 0x0806 with
  // nothing lost.
  return static_cast<std::uint16_t>(in[at] << 8 | in[at + 1]);
}

Ipv4Address GetAddress(std::span<const std::uint8_t> in, std::size_t at) {
  return Ipv4Address(in[at], in[at + 1], in[at + 2], in[at + 3]);
}

MacAddress GetMac(std::span<const std::uint8_t> in, std::size_t at) {
  // first<kSize> takes exactly six bytes starting at at. Every offset used with it (6, 22, 32)
  // ends at or before byte 38, inside the kFrameSize the callers have already checked.
  return MacAddress(in.subspan(at).first<MacAddress::kSize>());
}
}  // namespace

std::size_t ArpFrame::BuildRequest(std::span<std::uint8_t> out, const MacAddress& own, Ipv4Address sender,
                                   Ipv4Address target) {
  // A buffer that is too small gets 0 and is left untouched, so the caller can treat 0 as nothing
  // to send.
  if (out.size() < kFrameSize) return 0;
  // The destination is broadcast because the target's hardware address is what the request asks
  // for.
  PutMac(out, kEthDest, MacAddress{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  PutMac(out, kEthSource, own);
  Put16(out, kEthType, kEtherTypeArp);
  Put16(out, kArpHtype, kHardwareEthernet);
  Put16(out, kArpPtype, kEtherTypeIpv4);
  out[kArpHlen] = 6;
  out[kArpPlen] = 4;
  Put16(out, kArpOp, kOpRequest);
  PutMac(out, kArpSenderMac, own);
  PutAddress(out, kArpSenderIp, sender);
  PutMac(out, kArpTargetMac, MacAddress{});
  PutAddress(out, kArpTargetIp, target);
  return kFrameSize;
}

std::optional<ArpFrame::Reply> ArpFrame::ParseReply(std::span<const std::uint8_t> frame, const LinkAdapter& asker) {
  if (frame.size() < kFrameSize) return std::nullopt;
  if (Get16(frame, kEthType) != kEtherTypeArp) return std::nullopt;
  if (Get16(frame, kArpHtype) != kHardwareEthernet || Get16(frame, kArpPtype) != kEtherTypeIpv4) return std::nullopt;
  if (frame[kArpHlen] != 6 || frame[kArpPlen] != 4) return std::nullopt;
  if (Get16(frame, kArpOp) != kOpReply) return std::nullopt;
  const MacAddress source = GetMac(frame, kEthSource);
  const MacAddress mac = GetMac(frame, kArpSenderMac);
  // Frames this adapter sent itself are dropped, whether its MAC appears as the Ethernet source or
  // as the sender hardware address, so its own broadcast requests echoed back never count as
  // answers.
  if (source == asker.mac || mac == asker.mac) return std::nullopt;
  // Zero, broadcast and every group address name no single machine.
  if (mac.IsZero() || mac.IsMulticast()) return std::nullopt;
  const Ipv4Address sender = GetAddress(frame, kArpSenderIp);
  if (GetMac(frame, kArpTargetMac) != asker.mac || GetAddress(frame, kArpTargetIp) != asker.SenderFor(sender)) {
    return std::nullopt;
  }
  return Reply{sender, mac};
}

std::optional<ArpFrame::Heard> ArpFrame::ParseHeard(std::span<const std::uint8_t> frame) {
  if (frame.size() < kFrameSize) return std::nullopt;
  // FromOneMachine checks the EtherType and yields the Ethernet source. The checks below mirror
  // ParseReply but accept both requests and replies, and no asker is involved.
  const auto ethernet = EthernetFrame::FromOneMachine(frame, kEtherTypeArp);
  if (!ethernet) return std::nullopt;
  if (Get16(frame, kArpHtype) != kHardwareEthernet || Get16(frame, kArpPtype) != kEtherTypeIpv4) return std::nullopt;
  if (frame[kArpHlen] != 6 || frame[kArpPlen] != 4) return std::nullopt;
  const std::uint16_t op = Get16(frame, kArpOp);
  if (op != kOpRequest && op != kOpReply) return std::nullopt;
  // A sender hardware address that differs from the Ethernet source is dropped, so a frame
  // speaking for another machine records no device.
  if (GetMac(frame, kArpSenderMac) != ethernet->source) return std::nullopt;
  return Heard{EthernetFrame::OwnAddressOrNone(GetAddress(frame, kArpSenderIp)), ethernet->source};
}
