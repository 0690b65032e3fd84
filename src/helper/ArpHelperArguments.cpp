/*
 * Checks the helper's command line into an ArpHelperArguments and converts between dotted-quad
 * text and host-order addresses. Parse first bounds the number and size of the arguments, then
 * walks them as option and value pairs, refusing unknown, repeated or valueless options and
 * checking each value as it is read. Only at the end does it check which options may go together.
 * ParseAddress and the local ParseNumber are strict, so any text they accept has exactly one
 * spelling, and IndexOf undoes Target within first's /24.
 */
#include "helper/ArpHelperArguments.h"

#include <cstdio>

#include "base/UntrustedText.h"
#include "link/LinkAdapter.h"

namespace {

// No argument worth showing whole is longer than an address or a name.
std::string Shown(const std::string& text) { return UntrustedText::Escaped(text, 40); }

// Takes decimal digits only, and at most six of them, so the value stays below a million and
// cannot overflow long. It refuses empty text, signs, blanks and any leading zero except "0"
// itself, so "007" fails and "255" gives 255.
std::optional<long> ParseNumber(const std::string& text) {
  if (text.empty() || text.size() > 6) return std::nullopt;
  if (text.size() > 1 && text[0] == '0') return std::nullopt;
  long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

// Outside first's /24 there is no index. Inside it, the distance from first is taken modulo 256 to
// match Target's wrap: with first at .250 and count 10, .3 gives (3 - 250) & 0xFF = 9, the last
// target, while .4 gives 10 and so -1.
int ArpHelperArguments::IndexOf(std::uint32_t address) const {
  if ((address & 0xFFFFFF00u) != (first & 0xFFFFFF00u)) return -1;
  const int k = static_cast<int>((address - first) & 0xFFu);
  return k < count ? k : -1;
}

std::optional<std::uint32_t> ArpHelperArguments::ParseAddress(const std::string& text) {
  if (text.size() > 15) return std::nullopt;
  std::uint32_t address = 0;
  std::size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (at >= text.size() || text[at] != '.') return std::nullopt;
      ++at;
    }
    const std::size_t begin = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    // Each part is the longest run of digits at this point. An empty run, as in "1..2.3", fails
    // ParseNumber.
    const auto number = ParseNumber(text.substr(begin, at - begin));
    if (!number || *number > 255) return std::nullopt;
    address = (address << 8) | static_cast<std::uint32_t>(*number);
  }
  if (at != text.size()) return std::nullopt;
  return address;
}

std::string ArpHelperArguments::AddressText(std::uint32_t a) {
  char text[16];
  // Sixteen bytes hold the longest result: fifteen characters and the terminating NUL.
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
  return text;
}

std::optional<ArpHelperArguments> ArpHelperArguments::Parse(const std::vector<std::string>& args, std::string& error) {
  error.clear();
  if (args.empty()) {
    error =
        "no arguments (--interface IF --first A.B.C.D [--count N] [--pace MS] [--wait MS], or --check --interface IF)";
    return std::nullopt;
  }
  // Both limits are checked before any argument is interpreted, so oversized input is measured but
  // never read as options.
  if (args.size() > kMaxArguments) {
    error = "too many arguments";
    return std::nullopt;
  }
  for (const std::string& arg : args) {
    if (arg.size() > kMaxArgumentBytes) {
      error = "argument too long: " + Shown(arg);
      return std::nullopt;
    }
  }

  ArpHelperArguments result;
  bool seenInterface = false, seenFirst = false, seenCount = false, seenPace = false, seenWait = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& option = args[i];
    if (option == "--check") {
      if (result.check) {
        error = "repeated option: --check";
        return std::nullopt;
      }
      result.check = true;
      continue;
    }
    bool* seen = nullptr;
    if (option == "--interface") seen = &seenInterface;
    else if (option == "--first") seen = &seenFirst;
    else if (option == "--count") seen = &seenCount;
    else if (option == "--pace") seen = &seenPace;
    else if (option == "--wait") seen = &seenWait;
    if (seen == nullptr) {
      error = "unknown option: " + Shown(option);
      return std::nullopt;
    }
    if (*seen) {
      error = "repeated option: " + option;
      return std::nullopt;
    }
    *seen = true;
    // A value beginning with "--" is taken as the next option. So "--interface --first" reports a
    // missing value instead of naming an interface "--first".
    if (i + 1 >= args.size() || args[i + 1].rfind("--", 0) == 0) {
      error = "no value for " + option;
      return std::nullopt;
    }
    const std::string& value = args[++i];
    if (option == "--interface") {
      result.interface = value;
      if (!LinkAdapter::ValidName(value)) {
        error = "not an interface name: " + Shown(value);
        return std::nullopt;
      }
    } else if (option == "--first") {
      const auto address = ParseAddress(value);
      if (!address) {
        error = "not an IPv4 address: " + Shown(value);
        return std::nullopt;
      }
      const std::uint32_t top = *address >> 24;
      // Refuses 0.x, loopback 127.x and everything from 224 up, which is multicast and reserved
      // space.
      if (top == 0 || top == 127 || top >= 224) {
        error = "not an address to ask on a link: " + value;
        return std::nullopt;
      }
      result.first = *address;
    } else {
      // Count, pace and wait share one parse. A failed parse leaves number empty, and that falls
      // into the range error of the option at hand.
      const auto number = ParseNumber(value);
      if (option == "--count") {
        if (!number || *number < 1 || *number > kMaxCount) {
          error = "count must be 1 to 256 (one /24 at most): " + Shown(value);
          return std::nullopt;
        }
        result.count = static_cast<int>(*number);
      } else if (option == "--pace") {
        // Pace has no lower bound beyond the parse, so 0 is accepted and sends the requests back
        // to back.
        if (!number || *number > kMaxPaceMs) {
          error = "pace must be 0 to 1000 ms: " + Shown(value);
          return std::nullopt;
        }
        result.paceMs = static_cast<int>(*number);
      } else {
        if (!number || *number < kMinWaitMs || *number > kMaxWaitMs) {
          error = "wait must be 10 to 5000 ms: " + Shown(value);
          return std::nullopt;
        }
        result.waitMs = static_cast<int>(*number);
      }
    }
  }

  if (!seenInterface) {
    error = "--interface is missing";
    return std::nullopt;
  }
  // With --check, only --interface may come with it. Otherwise --first is required, and count,
  // pace and wait keep their defaults when they are absent.
  if (result.check) {
    if (seenFirst || seenCount || seenPace || seenWait) {
      error = "--check takes --interface only";
      return std::nullopt;
    }
  } else if (!seenFirst) {
    error = "--first is missing";
    return std::nullopt;
  }
  return result;
}
