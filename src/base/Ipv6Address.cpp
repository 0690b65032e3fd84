/*
 * Converts IPv6 addresses between in6_addr, text and EUI-64 form. Parse fills a 16-byte buffer
 * from left to right and notes where "::" stood. At the end it moves the bytes after that point to
 * the back and zero-fills the gap. Text writes lowercase groups with the longest zero run
 * collapsed, and writes an IPv4-mapped address with a dotted tail.
 */
#include "base/Ipv6Address.h"

#include <algorithm>
#include <cstring>

#include "base/Ipv4Address.h"

namespace {
// "ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255": nothing longer is an address.
constexpr std::size_t kMaxText = 45;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// One group of one to four hex digits.
std::optional<std::uint16_t> ParseGroup(std::string_view piece) {
  // At most four digits, so the value fits in 16 bits before the cast.
  if (piece.empty() || piece.size() > 4) return std::nullopt;
  unsigned value = 0;
  for (const char c : piece) {
    const int digit = HexDigit(c);
    if (digit < 0) return std::nullopt;
    value = value << 4 | static_cast<unsigned>(digit);
  }
  return static_cast<std::uint16_t>(value);
}
}  // namespace

Ipv6Address Ipv6Address::FromIn6Addr(const in6_addr& address) {
  std::array<std::uint8_t, kSize> bytes{};
  std::memcpy(bytes.data(), &address, kSize);
  return Ipv6Address(bytes);
}

in6_addr Ipv6Address::ToIn6Addr() const {
  in6_addr address{};
  std::memcpy(&address, bytes_.data(), kSize);
  return address;
}

std::optional<Ipv6Address> Ipv6Address::Parse(std::string_view text) {
  if (text.empty() || text.size() > kMaxText) return std::nullopt;
  std::array<std::uint8_t, kSize> bytes{};
  std::size_t filled = 0;
  std::optional<std::size_t> gap;  // where "::" stands, in bytes
  std::size_t at = 0;
  // A leading "::" puts the gap at byte 0; a single leading ':' is refused.
  if (text.substr(0, 2) == "::") {
    gap = 0;
    at = 2;
  } else if (text[0] == ':') {
    return std::nullopt;
  }
  while (at < text.size()) {
    const std::size_t end = std::min(text.find(':', at), text.size());
    const std::string_view piece = text.substr(at, end - at);
    if (piece.find('.') != std::string_view::npos) {
      // A dotted IPv4 address ends the text.
      const auto v4 = Ipv4Address::Parse(piece);
      // The dotted part must end the text and fit in the bytes still free.
      if (!v4 || end != text.size() || filled + 4 > kSize) return std::nullopt;
      const auto octets = v4->Octets();
      std::copy(octets.begin(), octets.end(), bytes.begin() + static_cast<std::ptrdiff_t>(filled));
      filled += 4;
      break;
    }
    const auto group = ParseGroup(piece);
    if (!group || filled + 2 > kSize) return std::nullopt;
    bytes[filled++] = static_cast<std::uint8_t>(*group >> 8);
    bytes[filled++] = static_cast<std::uint8_t>(*group);
    if (end == text.size()) break;
    // A second "::" is refused; ":::" leaves an empty piece that ParseGroup rejects.
    if (end + 1 < text.size() && text[end + 1] == ':') {
      if (gap) return std::nullopt;
      gap = filled;
      at = end + 2;
    } else {
      at = end + 1;
      if (at == text.size()) return std::nullopt;  // a trailing single ':'
    }
  }
  if (gap) {
    // "::" stands for at least one group.
    if (filled == kSize) return std::nullopt;
    const auto from = bytes.begin() + static_cast<std::ptrdiff_t>(*gap);
    const auto to = bytes.begin() + static_cast<std::ptrdiff_t>(filled);
    std::move_backward(from, to, bytes.end());
    std::fill(from, from + static_cast<std::ptrdiff_t>(kSize - filled), 0);
  } else if (filled != kSize) {
    return std::nullopt;
  }
  return Ipv6Address(bytes);
}

std::string Ipv6Address::Text() const {
  static constexpr char kHex[] = "0123456789abcdef";
  const bool mapped = std::all_of(bytes_.begin(), bytes_.begin() + 10, [](std::uint8_t b) { return b == 0; }) &&
                      bytes_[10] == 0xFF && bytes_[11] == 0xFF;
  // Bytes 0-9 zero and 10-11 0xFF make an IPv4-mapped address, shown with a dotted tail.
  if (mapped) return "::ffff:" + Ipv4Address(bytes_[12], bytes_[13], bytes_[14], bytes_[15]).Text();

  std::size_t runStart = 0, runLength = 0;
  for (std::size_t i = 0; i < 8;) {
    if (Group(i) != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && Group(j) == 0) ++j;
    // Strictly greater keeps the first of two equally long zero runs.
    if (j - i > runLength) {
      runStart = i;
      runLength = j - i;
    }
    i = j;
  }
  // A lone zero group is written as 0, not collapsed.
  if (runLength < 2) runLength = 0;

  std::string text;
  for (std::size_t i = 0; i < 8; ++i) {
    if (runLength != 0 && i == runStart) {
      text += "::";
      i += runLength - 1;
      continue;
    }
    if (!text.empty() && text.back() != ':') text += ':';
    const std::uint16_t group = Group(i);
    bool leading = true;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (group >> shift) & 0x0F;
      // Leading zero digits are dropped but the last digit is always written, so a zero group
      // prints as 0.
      if (leading && digit == 0 && shift != 0) continue;
      leading = false;
      text += kHex[digit];
    }
  }
  return text;
}

std::optional<MacAddress> Ipv6Address::Eui64Mac() const {
  // ff:fe in bytes 11-12 marks an EUI-64 interface id; flipping bit 0x02 of byte 8 restores the
  // MAC's first byte, e.g. 0211:22ff:fe33:4455 gives bytes 00 11 22 33 44 55.
  if (IsMulticast() || bytes_[11] != 0xFF || bytes_[12] != 0xFE) return std::nullopt;
  return MacAddress(static_cast<std::uint8_t>(bytes_[8] ^ 0x02), bytes_[9], bytes_[10], bytes_[13], bytes_[14],
                    bytes_[15]);
}

Ipv6Address Ipv6Address::LinkLocalFromMac(const MacAddress& mac) {
  // The reverse: fe80::/64 with the MAC split around ff:fe and bit 0x02 of its first byte flipped.
  return Ipv6Address({0xFE, 0x80, 0, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(mac[0] ^ 0x02), mac[1], mac[2], 0xFF,
                      0xFE, mac[3], mac[4], mac[5]});
}
