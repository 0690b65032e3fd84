#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/MacAddress.h"

// An LLDP announcement (IEEE 802.1AB) as a packet socket on the cable hears
// it: switches, phones and many cameras and recorders say every 30 seconds
// who they are and at which address they are managed. Read over plain bytes,
// a whole Ethernet frame.
class LldpFrame {
 public:
  // Texts are the device's bytes, cut to this many: the consumer cleans them.
  static constexpr std::size_t kMaxText = 128;

  struct Heard {
    MacAddress mac;                       // the frame's Ethernet source
    std::string systemName;               // TLV 5
    std::string systemDescription;        // TLV 6
    std::uint32_t managementAddress = 0;  // host order: the first IPv4 one of TLV 8; 0 for none
  };
  // What a frame tells, or nothing for anything that is not a well-formed
  // LLDPDU from one machine: short frames, other EtherTypes, a source MAC
  // that is zero or a group address, a TLV running past the frame, no
  // chassis ID, port ID and time to live as its first three TLVs (or any of
  // them again later), lengths out of their ranges, a management address
  // whose own lengths disagree with its TLV's, and no end TLV. The first of
  // repeated optional TLVs counts; addresses no host can hold (loopback,
  // multicast, broadcast...) are passed over.
  static std::optional<Heard> Parse(std::span<const std::uint8_t> frame);
};
