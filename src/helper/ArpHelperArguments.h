#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The orders vantrel-arp-helper takes, checked before anything is sent:
//   --check --interface IF
//   --interface IF --first A.B.C.D [--count N] [--pace MS] [--wait MS]
// The targets stay inside first's /24, wrapping from .255 to .0 as the sweep
// does. Pure: whether the adapter exists is the caller's question.
struct ArpHelperArguments {
  static constexpr int kMaxCount = 256;
  static constexpr int kMaxPaceMs = 1000;
  static constexpr int kMinWaitMs = 10;
  static constexpr int kMaxWaitMs = 5000;
  // No argument we take is longer than an address or a name; anything longer
  // is refused before it is read any further.
  static constexpr std::size_t kMaxArgumentBytes = 32;
  static constexpr std::size_t kMaxArguments = 11;

  bool check = false;
  std::string interface;
  std::uint32_t first = 0;  // host order
  int count = 1;
  int paceMs = 10;
  int waitMs = 200;

  // The k-th target (0 <= k < count).
  std::uint32_t Target(int k) const {
    return (first & 0xFFFFFF00u) | ((first + static_cast<std::uint32_t>(k)) & 0xFFu);
  }
  // The index of address among the targets, or -1.
  int IndexOf(std::uint32_t address) const;

  // args without the program name; nothing, with one line (no program name,
  // no newline, the offending text shown as UntrustedText::Escaped does) in error.
  static std::optional<ArpHelperArguments> Parse(const std::vector<std::string>& args, std::string& error);
  // Strict dotted quad: four decimal numbers 0..255, no sign, no blank, no
  // leading zero.
  static std::optional<std::uint32_t> ParseAddress(const std::string& text);
  static std::string AddressText(std::uint32_t address);
};
