#pragma once

#include <netinet/in.h>

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/MacAddress.h"

// An IPv6 address: sixteen bytes in network order, as in6_addr holds them.
class Ipv6Address {
 public:
  static constexpr std::size_t kSize = 16;

  constexpr Ipv6Address() = default;  // ::
  constexpr explicit Ipv6Address(const std::array<std::uint8_t, kSize>& bytes) : bytes_(bytes) {}
  static Ipv6Address FromIn6Addr(const in6_addr& address);
  in6_addr ToIn6Addr() const;

  constexpr const std::array<std::uint8_t, kSize>& Bytes() const { return bytes_; }
  // The i-th of the eight 16-bit groups of the text form (0 <= i < 8).
  constexpr std::uint16_t Group(std::size_t i) const {
    return static_cast<std::uint16_t>(bytes_[2 * i] << 8 | bytes_[2 * i + 1]);
  }

  // The text forms of RFC 4291: eight groups of one to four hex digits (either
  // case) joined by ':', one "::" standing for one or more zero groups, and a
  // dotted IPv4 address (as Ipv4Address::Parse reads it) in place of the last
  // two groups. No blank, no brackets, and no zone: "fe80::1%eth0" is refused,
  // a caller that takes a zone splits it off first.
  static std::optional<Ipv6Address> Parse(std::string_view text);
  // The canonical form of RFC 5952: lower case, no leading zeros, the longest
  // run of two or more zero groups (the first of equal runs) as "::", and an
  // IPv4-mapped address as ::ffff:a.b.c.d.
  std::string Text() const;

  constexpr bool IsLinkLocal() const { return bytes_[0] == 0xFE && (bytes_[1] & 0xC0) == 0x80; }  // fe80::/10
  constexpr bool IsMulticast() const { return bytes_[0] == 0xFF; }                                // ff00::/8

  // The MAC of a unicast address whose interface identifier (the last 64
  // bits) is a modified EUI-64 (RFC 4291 appendix A): ff:fe in its middle, the
  // universal/local bit flipped. nullopt for any other identifier.
  std::optional<MacAddress> Eui64Mac() const;
  // The link-local address (fe80::/64) a host forms from its MAC.
  static Ipv6Address LinkLocalFromMac(const MacAddress& mac);

  friend constexpr bool operator==(const Ipv6Address&, const Ipv6Address&) = default;
  friend constexpr auto operator<=>(const Ipv6Address&, const Ipv6Address&) = default;

 private:
  std::array<std::uint8_t, kSize> bytes_{};
};
