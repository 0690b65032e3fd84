#include "link/LldpFrame.h"

#include <algorithm>

#include "base/Ipv4Address.h"
#include "link/EthernetFrame.h"

namespace {
constexpr std::uint16_t kEtherTypeLldp = 0x88CC;

constexpr std::uint8_t kTlvEnd = 0;
constexpr std::uint8_t kTlvChassisId = 1;
constexpr std::uint8_t kTlvPortId = 2;
constexpr std::uint8_t kTlvTimeToLive = 3;
constexpr std::uint8_t kTlvSystemName = 5;
constexpr std::uint8_t kTlvSystemDescription = 6;
constexpr std::uint8_t kTlvManagementAddress = 8;

// The management address's family numbers (IANA): 1 is IPv4.
constexpr std::uint8_t kAddressFamilyIpv4 = 1;

std::string CutText(std::span<const std::uint8_t> bytes) {
  const std::size_t take = std::min(bytes.size(), LldpFrame::kMaxText);
  return std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
}

// A management address TLV: the address string's length (its subtype byte
// and the address, 2..32), the subtype, the address, the interface numbering
// subtype and number (5 bytes), the OID's length and the OID. Nothing when
// those lengths do not add up to the TLV's; 0.0.0.0 for another family.
std::optional<Ipv4Address> ManagementAddress(std::span<const std::uint8_t> value) {
  if (value.empty()) return std::nullopt;
  const std::size_t addressLength = value[0];
  if (addressLength < 2 || addressLength > 32) return std::nullopt;
  const std::size_t oidLengthAt = 1 + addressLength + 5;
  if (oidLengthAt >= value.size()) return std::nullopt;
  const std::size_t oidLength = value[oidLengthAt];
  if (oidLength > 128 || oidLengthAt + 1 + oidLength != value.size()) return std::nullopt;
  if (value[1] != kAddressFamilyIpv4 || addressLength != 5) return Ipv4Address();
  return Ipv4Address(value[2], value[3], value[4], value[5]);
}
}  // namespace

std::optional<LldpFrame::Heard> LldpFrame::Parse(std::span<const std::uint8_t> frame) {
  const auto ethernet = EthernetFrame::FromOneMachine(frame, kEtherTypeLldp);
  if (!ethernet) return std::nullopt;

  Heard heard;
  heard.mac = ethernet->source;
  bool haveName = false, haveDescription = false;
  Ipv4Address management;
  const auto body = frame.subspan(EthernetFrame::kHeaderSize);
  for (std::size_t at = 0, index = 0;; ++index) {
    if (at + 2 > body.size()) return std::nullopt;  // the end TLV never came
    const std::uint8_t type = body[at] >> 1;
    const std::size_t length = std::size_t{body[at] & 0x01u} << 8 | body[at + 1];
    if (at + 2 + length > body.size()) return std::nullopt;
    const auto value = body.subspan(at + 2, length);
    at += 2 + length;

    // The three mandatory TLVs come first, in this order, and only once.
    const bool mandatory = type == kTlvChassisId || type == kTlvPortId || type == kTlvTimeToLive;
    if (index < 3) {
      if (type != index + 1) return std::nullopt;
    } else if (mandatory) {
      return std::nullopt;
    }
    switch (type) {
      case kTlvEnd:
        if (length != 0) return std::nullopt;
        heard.managementAddress = management.HostOrder();
        return heard;
      case kTlvChassisId:
      case kTlvPortId:
        if (length < 2 || length > 256) return std::nullopt;  // a subtype and one byte at least
        break;
      case kTlvTimeToLive:
        if (length < 2) return std::nullopt;
        break;
      case kTlvSystemName:
        if (!haveName) heard.systemName = CutText(value);
        haveName = true;
        break;
      case kTlvSystemDescription:
        if (!haveDescription) heard.systemDescription = CutText(value);
        haveDescription = true;
        break;
      case kTlvManagementAddress: {
        const auto address = ManagementAddress(value);
        if (!address) return std::nullopt;
        if (management.IsZero()) management = EthernetFrame::OwnAddressOrNone(*address);
        break;
      }
      default:
        break;
    }
  }
}
