#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/Ipv4Address.h"

// How the probes and the address operations read the numeric host text they
// are given (a target, an address to add, its mask): trailing spaces and the
// leading zeros of the later octets dropped, then the strict parser.
class Ipv4Text {
 public:
  // True when the text, trailing spaces aside, is a number once every "." is
  // removed: a dotted address is numeric, a host name and an empty text are not.
  static bool IsNumeric(std::string_view text);

  // Drops the leading zeros of every octet after the first (192.168.001.010 ->
  // 192.168.1.10, 10.20.30.0 stays), the result cut to 19 characters.
  static std::string CleanDotted(std::string_view text);

  // What a probe or an address operation aims at: numeric text cleaned and
  // parsed by Ipv4Address::Parse; nullopt for a host name or text that is no
  // address (longer than 19 characters included).
  static std::optional<Ipv4Address> ParseNumeric(std::string_view text);
};
