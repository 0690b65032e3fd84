/*
 * Reads and writes a hardware address as text. Parse takes hex pairs in either case through
 * HexDigit, while Text always writes upper case, so an address parsed from "00:1a:2b:3c:4d:5e"
 * comes back as "00:1A:2B:3C:4D:5E".
 */
#include "base/MacAddress.h"

namespace {
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
}  // namespace

std::optional<MacAddress> MacAddress::Parse(std::string_view text) {
  // Six pairs and five colons make exactly 17 characters. Any other length is refused before the
  // loop indexes the text.
  if (text.size() != 3 * kSize - 1) return std::nullopt;
  MacAddress mac;
  for (std::size_t i = 0; i < kSize; ++i) {
    const int high = HexDigit(text[3 * i]), low = HexDigit(text[3 * i + 1]);
    // A colon is required only after each of the first five pairs, since the last pair ends the
    // text.
    if (high < 0 || low < 0 || (i + 1 < kSize && text[3 * i + 2] != ':')) return std::nullopt;
    mac.bytes_[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return mac;
}

std::string MacAddress::Text(bool separators) const {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(3 * kSize);
  for (std::size_t i = 0; i < kSize; ++i) {
    if (separators && i != 0) text += ':';
    text += kHex[bytes_[i] >> 4];
    text += kHex[bytes_[i] & 0x0F];
  }
  return text;
}
