#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "base/Ipv4Address.h"
#include "base/MacAddress.h"

// The Ethernet II header of a frame as a packet socket reads it, and the
// rules the parsers of what devices send by themselves share: what a frame
// tells belongs to the machine that sent it, its Ethernet source.
class EthernetFrame {
 public:
  static constexpr std::size_t kHeaderSize = 14;
  static constexpr std::size_t kDestinationAt = 0;
  static constexpr std::size_t kSourceAt = 6;
  static constexpr std::size_t kTypeAt = 12;

  struct Header {
    MacAddress destination;
    MacAddress source;
    std::uint16_t type = 0;
  };
  // Nothing for a frame shorter than the header.
  static std::optional<Header> Read(std::span<const std::uint8_t> frame);
  // A MAC that names one machine: neither zero nor a group address
  // (broadcast included).
  static constexpr bool NamesOneMachine(const MacAddress& mac) { return !mac.IsZero() && !mac.IsMulticast(); }
  // The header of a frame of that EtherType whose source names one machine.
  static std::optional<Header> FromOneMachine(std::span<const std::uint8_t> frame, std::uint16_t type);
  // An IPv4 address a device states as its own, or 0.0.0.0 when no host can
  // hold it: this network (0/8), loopback, multicast, the reserved block and
  // the broadcast address. The device is heard all the same, by its MAC.
  static Ipv4Address OwnAddressOrNone(Ipv4Address address);
};
