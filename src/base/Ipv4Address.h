#pragma once

#include <netinet/in.h>

#include <array>
#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// An IPv4 address. The value is held in host byte order (10.77.0.2 is
// 0x0A4D0002), so that ordering, masks and stepping through a block are plain
// integer arithmetic; the network order of the wire and of in_addr exists only
// at the edges, in FromNetworkOrder/NetworkOrder and the in_addr conversions.
class Ipv4Address {
 public:
  constexpr Ipv4Address() = default;  // 0.0.0.0
  constexpr Ipv4Address(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d)
      : value_(std::uint32_t{a} << 24 | std::uint32_t{b} << 16 | std::uint32_t{c} << 8 | std::uint32_t{d}) {}

  static constexpr Ipv4Address FromHostOrder(std::uint32_t value) {
    Ipv4Address address;
    address.value_ = value;
    return address;
  }
  // value as in_addr::s_addr holds it: the first octet in the lowest byte of memory.
  static constexpr Ipv4Address FromNetworkOrder(std::uint32_t value) {
    return FromOctets(std::bit_cast<std::array<std::uint8_t, 4>>(value));
  }
  static constexpr Ipv4Address FromInAddr(in_addr address) { return FromNetworkOrder(address.s_addr); }
  static constexpr Ipv4Address FromOctets(const std::array<std::uint8_t, 4>& o) {
    return Ipv4Address(o[0], o[1], o[2], o[3]);
  }

  constexpr std::uint32_t HostOrder() const { return value_; }
  constexpr std::uint32_t NetworkOrder() const { return std::bit_cast<std::uint32_t>(Octets()); }
  constexpr in_addr ToInAddr() const { return in_addr{NetworkOrder()}; }
  // The four octets as written, the first (10 in 10.77.0.2) at [0].
  constexpr std::array<std::uint8_t, 4> Octets() const { return {Octet(0), Octet(1), Octet(2), Octet(3)}; }
  constexpr std::uint8_t Octet(std::size_t i) const { return static_cast<std::uint8_t>(value_ >> (24 - 8 * i)); }

  constexpr bool IsZero() const { return value_ == 0; }

  friend constexpr bool operator==(Ipv4Address, Ipv4Address) = default;
  friend constexpr auto operator<=>(Ipv4Address, Ipv4Address) = default;

  // Exactly four decimal parts of one to three digits, each at most 255, and
  // nothing else: no blank, sign or other separator. Unlike inet_addr,
  // "1.2.3.4.5" and "999.1.1.1" never turn into 255.255.255.255, and "010" is
  // ten, not octal eight.
  static std::optional<Ipv4Address> Parse(std::string_view text);
  std::string Text() const;  // "10.77.0.2"

  // The mask of a prefix length: 0.0.0.0 for 0 or less, all ones for 32 or more.
  static constexpr Ipv4Address Mask(int prefixLength) {
    if (prefixLength <= 0) return {};
    return FromHostOrder(prefixLength >= 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> prefixLength));
  }
  // This address read as a mask: its prefix length when the mask is
  // contiguous, nullopt for a mask with holes.
  std::optional<int> PrefixLength() const;
  // Whether other lies in this address's network of that prefix length.
  constexpr bool SameNetwork(Ipv4Address other, int prefixLength) const {
    return ((value_ ^ other.value_) & Mask(prefixLength).value_) == 0;
  }

 private:
  std::uint32_t value_ = 0;
};
