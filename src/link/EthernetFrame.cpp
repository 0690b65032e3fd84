/*
 * Reads the fixed 14-byte Ethernet II header and supplies the filters the frame parsers share.
 * FromOneMachine narrows Read to one EtherType and a nonzero, non-group source, and
 * OwnAddressOrNone drops addresses a host cannot hold.
 */
#include "link/EthernetFrame.h"

std::optional<EthernetFrame::Header> EthernetFrame::Read(std::span<const std::uint8_t> frame) {
  if (frame.size() < kHeaderSize) return std::nullopt;
  Header header;
  header.destination = MacAddress(frame.subspan(kDestinationAt).first<MacAddress::kSize>());
  header.source = MacAddress(frame.subspan(kSourceAt).first<MacAddress::kSize>());
  // The EtherType is big-endian in bytes 12 and 13.
  header.type = static_cast<std::uint16_t>(frame[kTypeAt] << 8 | frame[kTypeAt + 1]);
  return header;
}

std::optional<EthernetFrame::Header> EthernetFrame::FromOneMachine(std::span<const std::uint8_t> frame,
                                                                   std::uint16_t type) {
  const auto header = Read(frame);
  if (!header || header->type != type || !NamesOneMachine(header->source)) return std::nullopt;
  return header;
}

Ipv4Address EthernetFrame::OwnAddressOrNone(Ipv4Address address) {
  const std::uint8_t first = address.Octet(0);
  // Only the first octet is checked: 0 and 127 cover 0/8 and loopback, and 224 and above covers
  // multicast, the reserved block and 255.255.255.255.
  if (first == 0 || first == 127 || first >= 224) return Ipv4Address();
  return address;
}
