#pragma once

#include <algorithm>
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// An Ethernet (EUI-48) hardware address: six bytes in the order they travel.
// Indexable and iterable like the array it holds, so that frame code can copy
// bytes in and out of it.
class MacAddress {
 public:
  static constexpr std::size_t kSize = 6;

  constexpr MacAddress() = default;  // 00:00:00:00:00:00
  constexpr MacAddress(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, std::uint8_t e, std::uint8_t f)
      : bytes_{a, b, c, d, e, f} {}
  constexpr explicit MacAddress(std::span<const std::uint8_t, kSize> bytes) {
    std::copy(bytes.begin(), bytes.end(), bytes_.begin());
  }

  // Six pairs of hexadecimal digits joined by ':', in either case, nothing else.
  static std::optional<MacAddress> Parse(std::string_view text);
  // The one way the program writes a hardware address: upper-case hex pairs,
  // joined by ':' ("00:1A:2B:3C:4D:5E"), or run together without separators.
  std::string Text(bool separators = true) const;

  constexpr bool IsZero() const { return *this == MacAddress(); }
  constexpr bool IsBroadcast() const {
    return std::all_of(bytes_.begin(), bytes_.end(), [](std::uint8_t b) { return b == 0xFF; });
  }
  // A group address (the low bit of the first byte), broadcast included: it
  // names no single machine.
  constexpr bool IsMulticast() const { return (bytes_[0] & 0x01) != 0; }

  constexpr std::uint8_t& operator[](std::size_t i) { return bytes_[i]; }
  constexpr const std::uint8_t& operator[](std::size_t i) const { return bytes_[i]; }
  constexpr std::uint8_t* data() { return bytes_.data(); }
  constexpr const std::uint8_t* data() const { return bytes_.data(); }
  static constexpr std::size_t size() { return kSize; }
  constexpr auto begin() { return bytes_.begin(); }
  constexpr auto end() { return bytes_.end(); }
  constexpr auto begin() const { return bytes_.begin(); }
  constexpr auto end() const { return bytes_.end(); }

  friend constexpr bool operator==(const MacAddress&, const MacAddress&) = default;
  friend constexpr auto operator<=>(const MacAddress&, const MacAddress&) = default;

 private:
  std::array<std::uint8_t, kSize> bytes_{};
};
