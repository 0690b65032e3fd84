/*
 * Reads numeric IPv4 host text: IsNumeric screens it, CleanDotted strips the leading zeros of the
 * later octets, and ParseNumeric runs both before the strict Ipv4Address parser.
 */
#include "net/Ipv4Text.h"

#include "toolkit/kwTools.h"

namespace {
constexpr std::size_t kAddressText = 19;
}

bool Ipv4Text::IsNumeric(std::string_view text) {
  const std::string clipped = kwTools::Clip(text);
  bool digit = false;
  for (const char c : clipped) {
    if (c == '.') continue;
    if (c < '0' || c > '9') return false;
    digit = true;
  }
  // Dots alone, such as "...", contain no digit and so are not numeric.
  return digit;
}

std::string Ipv4Text::CleanDotted(std::string_view text) {
  const kwTools tools;
  std::string s = tools.ReplaceAll(".0", std::string(text), ".");
  s = tools.ReplaceAll("..", s, ".0.");
  if (!s.empty() && s.back() == '.') s += '0';
  if (s.size() > kAddressText) s.resize(kAddressText);
  return s;
}

std::optional<Ipv4Address> Ipv4Text::ParseNumeric(std::string_view text) {
  const std::string clipped = kwTools::Clip(text);
  // Longer text is no address, and cutting it to size could make it one.
  if (clipped.size() > kAddressText || !IsNumeric(clipped)) return std::nullopt;
  return Ipv4Address::Parse(CleanDotted(clipped));
}
