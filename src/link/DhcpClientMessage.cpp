/*
 * Reads an overheard Ethernet frame as a DHCP client's request by peeling layers in order.
 * EthernetFrame checks the EtherType and a one-machine source, then the IPv4 header, UDP header
 * and BOOTP fixed fields are each bounded by the length the layer above allowed, and the options
 * are walked up to the end option. Each layer's span is cut from the one before, so later indexes
 * only reach bytes an earlier check proved present. Any failed check returns nothing, never a
 * partial result.
 */
#include "link/DhcpClientMessage.h"

#include <algorithm>

#include "base/Ipv4Address.h"
#include "link/EthernetFrame.h"

namespace {
constexpr std::uint16_t kEtherTypeIpv4 = 0x0800;
constexpr std::uint8_t kProtocolUdp = 17;
constexpr std::uint16_t kClientPort = 68;
constexpr std::uint16_t kServerPort = 67;
constexpr std::uint8_t kBootRequest = 1;
constexpr std::uint8_t kHardwareEthernet = 1;
constexpr std::uint8_t kMagicCookie[] = {99, 130, 83, 99};

constexpr std::uint8_t kOptionPad = 0;
constexpr std::uint8_t kOptionHostName = 12;
constexpr std::uint8_t kOptionRequestedAddress = 50;
constexpr std::uint8_t kOptionMessageType = 53;
constexpr std::uint8_t kOptionVendorClass = 60;
constexpr std::uint8_t kDecline = 4;
constexpr std::uint8_t kOptionEnd = 255;

// Within the IPv4 header.
constexpr std::size_t kIpTotalLength = 2;
constexpr std::size_t kIpFragment = 6;
constexpr std::size_t kIpProtocol = 9;
constexpr std::size_t kIpMinHeader = 20;
// Within the UDP header.
constexpr std::size_t kUdpSourcePort = 0;
constexpr std::size_t kUdpDestinationPort = 2;
constexpr std::size_t kUdpLength = 4;
constexpr std::size_t kUdpHeader = 8;
// Within the BOOTP message.
constexpr std::size_t kBootOp = 0;
constexpr std::size_t kBootHtype = 1;
constexpr std::size_t kBootHlen = 2;
constexpr std::size_t kBootCiaddr = 12;
constexpr std::size_t kBootChaddr = 28;
constexpr std::size_t kBootCookie = 236;
constexpr std::size_t kBootOptions = 240;

// Big-endian 16-bit read; every caller has already checked that at + 1 lies inside in.
std::uint16_t Get16(std::span<const std::uint8_t> in, std::size_t at) {
  return static_cast<std::uint16_t>(in[at] << 8 | in[at + 1]);
}

Ipv4Address GetAddress(std::span<const std::uint8_t> in, std::size_t at) {
  return Ipv4Address(in[at], in[at + 1], in[at + 2], in[at + 3]);
}

// One's-complement sum over the whole header, its checksum field included; a correct header folds
// to 0xFFFF. The header length is a multiple of four, so the loop covers every byte.
bool HeaderChecksumHolds(std::span<const std::uint8_t> header) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < header.size(); i += 2) sum += Get16(header, i);
  while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
  return sum == 0xFFFF;
}

// RFC 3396: an option given more than once is one option, its parts joined.
void AppendText(std::string& text, std::span<const std::uint8_t> bytes) {
  // The min keeps room from wrapping below zero once text is at the limit. For example, with 60
  // bytes held and 10 offered, room is 4, take is 4, and text ends at 64.
  const std::size_t room = DhcpClientMessage::kMaxText - std::min(text.size(), DhcpClientMessage::kMaxText);
  const std::size_t take = std::min(room, bytes.size());
  text.append(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
}
}  // namespace

std::optional<DhcpClientMessage::Heard> DhcpClientMessage::Parse(std::span<const std::uint8_t> frame) {
  const auto ethernet = EthernetFrame::FromOneMachine(frame, kEtherTypeIpv4);
  if (!ethernet) return std::nullopt;

  const auto ip = frame.subspan(EthernetFrame::kHeaderSize);
  // The high nibble of the first byte is the version, which must be 4.
  if (ip.size() < kIpMinHeader || ip[0] >> 4 != 4) return std::nullopt;
  // IHL counts 32-bit words: 0x45 gives 5 * 4 = 20 bytes.
  const std::size_t ipHeader = std::size_t{ip[0] & 0x0Fu} * 4;
  const std::size_t ipLength = Get16(ip, kIpTotalLength);
  // Bytes past the total length are the Ethernet minimum's padding.
  if (ipHeader < kIpMinHeader || ipLength < ipHeader || ipLength > ip.size()) return std::nullopt;
  // 0x3FFF keeps the more-fragments bit and the 13-bit offset but not don't-fragment, so a packet
  // with DF set still passes.
  if ((Get16(ip, kIpFragment) & 0x3FFF) != 0) return std::nullopt;  // more fragments, or an offset
  if (ip[kIpProtocol] != kProtocolUdp || !HeaderChecksumHolds(ip.first(ipHeader))) return std::nullopt;

  const auto udp = ip.subspan(ipHeader, ipLength - ipHeader);
  if (udp.size() < kUdpHeader) return std::nullopt;
  if (Get16(udp, kUdpSourcePort) != kClientPort || Get16(udp, kUdpDestinationPort) != kServerPort) {
    return std::nullopt;
  }
  const std::size_t udpLength = Get16(udp, kUdpLength);
  // Requiring kBootOptions bytes of BOOTP keeps the fixed reads of op, chaddr and the cookie, up
  // to byte 239, inside boot.
  if (udpLength < kUdpHeader + kBootOptions || udpLength > udp.size()) return std::nullopt;

  const auto boot = udp.subspan(kUdpHeader, udpLength - kUdpHeader);
  if (boot[kBootOp] != kBootRequest || boot[kBootHtype] != kHardwareEthernet || boot[kBootHlen] != 6) {
    return std::nullopt;
  }
  if (!std::equal(std::begin(kMagicCookie), std::end(kMagicCookie), boot.begin() + kBootCookie)) return std::nullopt;
  const MacAddress chaddr(boot.subspan(kBootChaddr).first<MacAddress::kSize>());
  // A relay or forger writes a chaddr that differs from the frame's sender, so such frames are
  // dropped.
  if (chaddr != ethernet->source) return std::nullopt;

  Heard heard;
  heard.mac = ethernet->source;
  Ipv4Address requested;
  bool declines = false;
  bool ended = false;
  // Pad is one byte; every other option is code, length, value. A repeated host name or vendor
  // class is joined, while a repeated requested address or message type keeps the last one.
  for (std::size_t at = kBootOptions; at < boot.size();) {
    const std::uint8_t code = boot[at];
    if (code == kOptionEnd) {
      ended = true;
      break;
    }
    if (code == kOptionPad) {
      ++at;
      continue;
    }
    // The length byte itself must be inside the message before it is read.
    if (at + 2 > boot.size()) return std::nullopt;
    const std::size_t length = boot[at + 1];
    if (at + 2 + length > boot.size()) return std::nullopt;
    const auto value = boot.subspan(at + 2, length);
    if (code == kOptionHostName) {
      AppendText(heard.hostName, value);
    } else if (code == kOptionVendorClass) {
      AppendText(heard.vendorClass, value);
    } else if (code == kOptionRequestedAddress) {
      if (length != 4) return std::nullopt;
      requested = GetAddress(value, 0);
    } else if (code == kOptionMessageType) {
      if (length != 1) return std::nullopt;
      declines = value[0] == kDecline;
    }
    at += 2 + length;
  }
  // Running off the message without meeting the end option means the frame is refused.
  if (!ended) return std::nullopt;

  // A DECLINE names the address the client found another machine holding.
  if (declines) return heard;
  // The requested address wins. When it is absent or no host can hold it, ciaddr is tried under
  // the same filter.
  Ipv4Address address = EthernetFrame::OwnAddressOrNone(requested);
  if (address.IsZero()) address = EthernetFrame::OwnAddressOrNone(GetAddress(boot, kBootCiaddr));
  // Stays 0 when neither address survives.
  heard.address = address.HostOrder();
  return heard;
}
