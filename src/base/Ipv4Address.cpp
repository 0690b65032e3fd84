/*
 * Parses dotted-quad text, formats it back, and reads an address as a netmask.
 */
#include "base/Ipv4Address.h"

std::optional<Ipv4Address> Ipv4Address::Parse(std::string_view text) {
  std::array<std::uint8_t, 4> octets{};
  std::size_t part = 0, digits = 0;
  unsigned value = 0;
  // Runs one past the end so the last part is closed like the others; a fifth part or an empty one
  // fails.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '.') {
      if (digits == 0 || part > 3 || value > 255) return std::nullopt;
      octets[part++] = static_cast<std::uint8_t>(value);
      digits = 0;
      value = 0;
      continue;
    }
    const char c = text[i];
    if (c < '0' || c > '9' || ++digits > 3) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (part != 4) return std::nullopt;
  return FromOctets(octets);
}

std::string Ipv4Address::Text() const {
  std::string text;
  text.reserve(15);
  for (std::size_t i = 0; i < 4; ++i) {
    if (i != 0) text += '.';
    text += std::to_string(Octet(i));
  }
  return text;
}

std::optional<int> Ipv4Address::PrefixLength() const {
  const int ones = std::countl_one(value_);
  if (ones < 32 && (value_ << ones) != 0) return std::nullopt;
  return ones;
}
