/*
 * Carries the protocol between the engine and the ARP helper: Parse and Build turn Arguments into
 * and from argument vectors, LifetimeMs bounds a run from them, ReplyLine, DoneLine and AskedLine
 * write the helper's output lines, and ParseLine reads them back. Judge and Take check per-/24
 * lines against one Heard per target. JudgeRange and TakeRange do the same for a range sweep,
 * against a RangeHeard holding the asked count and packed (index, MAC) pairs. RangeArpSweep calls
 * JudgeRange, then TakeRange with the judgement's index. Parsing accepts only the exact spelling
 * the writers produce.
 */
#include "link/ArpHelperProtocol.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "base/Ipv4Address.h"
#include "base/MacAddress.h"
#include "base/UntrustedText.h"
#include "link/FramePacer.h"
#include "link/LinkAdapter.h"

namespace {

// "00:1A:2B:3C:4D:5E" as MacAddress::Text writes it, and nothing else: no
// lower case, no other separator.
std::optional<MacAddress> ParseMac(std::string_view text) {
  // A round trip is required: whatever MacAddress::Parse accepts, only text that Text() writes
  // back identically passes, so every MAC has one spelling on the line.
  const std::optional<MacAddress> mac = MacAddress::Parse(text);
  if (!mac || mac->Text() != text) return std::nullopt;
  return mac;
}

// Nowhere a link-layer question may go: this network (0/8), loopback, multicast and above.
bool NotOnALink(std::uint32_t first, std::uint32_t last) {
  const auto overlaps = [&](std::uint32_t low, std::uint32_t high) { return first <= high && last >= low; };
  return overlaps(0x00000000u, 0x00FFFFFFu) || overlaps(0x7F000000u, 0x7FFFFFFFu) || last >= 0xE0000000u;
}

constexpr char kUsage[] =
    "--interface IF --first A.B.C.D [--count N] [--pace MS] [--wait MS], or --interface IF --range LIST --rate PPS "
    "[--wait MS], or --check --interface IF";

// Puts the index in bits 48 and up and the six MAC bytes below it, first byte highest. Index 3
// with MAC 00:00:00:00:00:01 gives 0x0003000000000001, so sorted pairs group by target, then by
// MAC.
std::uint64_t Pair(int index, const MacAddress& mac) {
  std::uint64_t pair = static_cast<std::uint64_t>(index) << 48;
  for (std::size_t i = 0; i < MacAddress::kSize; ++i) pair |= std::uint64_t{mac[i]} << (40 - 8 * i);
  return pair;
}

}  // namespace

std::optional<long> ArpHelperProtocol::ParseNumber(std::string_view text) {
  // At most six digits, so the largest value, 999999, fits in a long. A leading zero is refused
  // except in "0" itself, which keeps one spelling per number.
  if (text.empty() || text.size() > 6) return std::nullopt;
  if (text.size() > 1 && text[0] == '0') return std::nullopt;
  long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Checks only the count and size of the arguments, not their meaning. An empty list is refused
// with the usage text, so a caller that passes nothing learns the expected form.
bool ArpHelperProtocol::WithinBounds(const std::vector<std::string>& args, std::size_t maxArguments,
                                     std::string_view usage, std::string& error, std::string_view longOption,
                                     std::size_t longBytes) {
  if (args.empty()) {
    error = "no arguments (" + std::string(usage) + ")";
    return false;
  }
  if (args.size() > maxArguments) {
    error = "too many arguments";
    return false;
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Only the argument right after longOption (the --range list) may use longBytes. Every other
    // argument, including the option names, is held to kMaxArgumentBytes.
    const bool long_ = !longOption.empty() && i > 0 && args[i - 1] == longOption;
    if (arg.size() > (long_ ? longBytes : kMaxArgumentBytes)) {
      error = "argument too long: " + UntrustedText::Escaped(arg, kShownBytes);
      return false;
    }
  }
  return true;
}

int ArpHelperProtocol::Arguments::IndexOf(std::uint32_t address) const {
  if ((address & 0xFFFFFF00u) != (first & 0xFFFFFF00u)) return -1;
  const int k = static_cast<int>((address - first) & 0xFFu);
  return k < count ? k : -1;
}

std::optional<std::uint32_t> ArpHelperProtocol::ParseAddress(std::string_view text) {
  // The engine never writes a leading zero: an address with one is not ours.
  const std::optional<Ipv4Address> address = Ipv4Address::Parse(text);
  if (!address || address->Text() != text) return std::nullopt;
  return address->HostOrder();
}

std::string ArpHelperProtocol::AddressText(std::uint32_t address) { return Ipv4Address::FromHostOrder(address).Text(); }

std::optional<ArpHelperProtocol::Arguments> ArpHelperProtocol::Parse(const std::vector<std::string>& args,
                                                                     std::string& error) {
  // Cleared at the start so that a successful parse leaves error empty.
  error.clear();
  if (!WithinBounds(args, kMaxArguments, kUsage, error, "--range", kMaxRangeBytes)) return std::nullopt;

  Arguments result;
  bool seenInterface = false, seenFirst = false, seenCount = false, seenPace = false, seenWait = false,
       seenRate = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& option = args[i];
    // --check takes no value, so it is handled before the shared path that consumes one.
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
    else if (option == "--range") seen = &result.range;
    else if (option == "--rate") seen = &seenRate;
    if (seen == nullptr) {
      error = "unknown option: " + UntrustedText::Escaped(option, kShownBytes);
      return std::nullopt;
    }
    if (*seen) {
      error = "repeated option: " + option;
      return std::nullopt;
    }
    *seen = true;
    // A following argument that starts with "--" counts as a missing value. "--interface --first"
    // is refused instead of naming an interface "--first".
    if (i + 1 >= args.size() || args[i + 1].rfind("--", 0) == 0) {
      error = "no value for " + option;
      return std::nullopt;
    }
    const std::string& value = args[++i];
    if (option == "--interface") {
      result.interface = value;
      if (!LinkAdapter::ValidName(value)) {
        error = "not an interface name: " + UntrustedText::Escaped(value, kShownBytes);
        return std::nullopt;
      }
    } else if (option == "--first") {
      const auto address = ParseAddress(value);
      if (!address) {
        error = "not an IPv4 address: " + UntrustedText::Escaped(value, kShownBytes);
        return std::nullopt;
      }
      const std::uint32_t top = *address >> 24;
      if (top == 0 || top == 127 || top >= 224) {
        error = "not an address to ask on a link: " + value;
        return std::nullopt;
      }
      result.first = *address;
    } else if (option == "--range") {
      std::string why;
      const std::optional<Ipv4RangeList> targets = Ipv4RangeList::Parse(value, why);
      if (!targets) {
        error = "not a range to sweep: " + why;
        return std::nullopt;
      }
      // OffLink returns the text of the first span off the link, or empty when every span may be
      // asked.
      if (const std::string off = OffLink(*targets); !off.empty()) {
        error = "not a range to ask on a link: " + off;
        return std::nullopt;
      }
      result.targets = *targets;
    } else {
      // One parse serves all four numeric options; the final else branch is --wait. ParseNumber
      // never yields a negative number, so a pace of 0 is the lowest accepted.
      const auto number = ParseNumber(value);
      if (option == "--count") {
        if (!number || *number < 1 || *number > kMaxCount) {
          error = "count must be 1 to " + std::to_string(kMaxCount) +
                  " (one /24 at most): " + UntrustedText::Escaped(value, kShownBytes);
          return std::nullopt;
        }
        result.count = static_cast<int>(*number);
      } else if (option == "--pace") {
        if (!number || *number > kMaxPaceMs) {
          error =
              "pace must be 0 to " + std::to_string(kMaxPaceMs) + " ms: " + UntrustedText::Escaped(value, kShownBytes);
          return std::nullopt;
        }
        result.paceMs = static_cast<int>(*number);
      } else if (option == "--rate") {
        if (!number || *number < FramePacer::kMinRate || *number > FramePacer::kMaxRate) {
          error = "rate must be " + std::to_string(FramePacer::kMinRate) + " to " +
                  std::to_string(FramePacer::kMaxRate) +
                  " frames a second: " + UntrustedText::Escaped(value, kShownBytes);
          return std::nullopt;
        }
        result.rate = static_cast<int>(*number);
      } else {
        if (!number || *number < kMinWaitMs || *number > kMaxWaitMs) {
          error = "wait must be " + std::to_string(kMinWaitMs) + " to " + std::to_string(kMaxWaitMs) +
                  " ms: " + UntrustedText::Escaped(value, kShownBytes);
          return std::nullopt;
        }
        result.waitMs = static_cast<int>(*number);
      }
    }
  }

  // The mode rules run after the loop because options may come in any order. A field that no
  // option set keeps its default, except a range's wait.
  if (!seenInterface) {
    error = "--interface is missing";
    return std::nullopt;
  }
  if (result.check) {
    if (seenFirst || seenCount || seenPace || seenWait || result.range || seenRate) {
      error = "--check takes --interface only";
      return std::nullopt;
    }
  } else if (result.range) {
    if (seenFirst || seenCount || seenPace) {
      error = "--range takes --rate and --wait, not --first, --count or --pace";
      return std::nullopt;
    }
    if (!seenRate) {
      error = "--rate is missing";
      return std::nullopt;
    }
    // A range sweep without --wait gets kRangeWaitMs rather than the per-/24 default.
    if (!seenWait) result.waitMs = kRangeWaitMs;
  } else if (seenRate) {
    error = "--rate goes with --range";
    return std::nullopt;
  } else if (!seenFirst) {
    error = "--first is missing";
    return std::nullopt;
  }
  return result;
}

std::string ArpHelperProtocol::OffLink(const Ipv4RangeList& targets) {
  for (const Ipv4RangeList::Span& span : targets.Spans()) {
    if (NotOnALink(span.first.HostOrder(), span.last.HostOrder())) {
      return span.first == span.last ? span.first.Text() : span.first.Text() + "-" + span.last.Text();
    }
  }
  return {};
}

// Every value is written explicitly, including the defaults, so the helper does not rely on its
// own defaults to match the engine's.
std::vector<std::string> ArpHelperProtocol::Build(const Arguments& arguments) {
  if (arguments.check) return {"--check", "--interface", arguments.interface};
  if (arguments.range) {
    return {"--interface", arguments.interface,
            "--range",     arguments.targets.Text(),
            "--rate",      std::to_string(arguments.rate),
            "--wait",      std::to_string(arguments.waitMs)};
  }
  return {"--interface", arguments.interface,
          "--first",     AddressText(arguments.first),
          "--count",     std::to_string(arguments.count),
          "--pace",      std::to_string(arguments.paceMs),
          "--wait",      std::to_string(arguments.waitMs)};
}

long ArpHelperProtocol::LifetimeMs(const Arguments& arguments) {
  // --check only opens a socket, so it gets the margin alone.
  if (arguments.check) return kLifetimeMarginMs;
  if (arguments.range) {
    // ceil rounds the pacer's span up to whole milliseconds, so the lifetime is never short by a
    // fraction. The clamp keeps Span within the pacer's rates even for Arguments that Parse did
    // not produce.
    const auto sending = std::chrono::ceil<std::chrono::milliseconds>(FramePacer::Span(
        arguments.targets.Count(), std::clamp(arguments.rate, FramePacer::kMinRate, FramePacer::kMaxRate)));
    return kAdapterWaitMs + static_cast<long>(sending.count()) + arguments.waitMs + kLifetimeMarginMs;
  }
  // A /24 sweep spends count - 1 pace gaps plus two waits. For example, count 256, pace 10 ms and
  // wait 1000 ms give kAdapterWaitMs + 2550 + 2000 + kLifetimeMarginMs.
  return kAdapterWaitMs + static_cast<long>(arguments.count - 1) * arguments.paceMs + 2L * arguments.waitMs +
         kLifetimeMarginMs;
}

// Each line ends in a newline, and the reader splits on it; the address and MAC use the same text
// forms ParseLine demands back.
std::string ArpHelperProtocol::ReplyLine(std::uint32_t address, const MacAddress& mac) {
  return "reply " + AddressText(address) + " " + mac.Text() + "\n";
}

std::string ArpHelperProtocol::DoneLine(std::uint32_t address) { return "done " + AddressText(address) + "\n"; }

std::string ArpHelperProtocol::AskedLine(std::uint32_t asked) { return "asked " + std::to_string(asked) + "\n"; }

ArpHelperProtocol::Line ArpHelperProtocol::ParseLine(std::string_view text) {
  Line line;
  // The length is checked first, so an overlong line costs no further parsing.
  if (text.size() > kMaxLineBytes) {
    line.refusal = "a line of over " + std::to_string(kMaxLineBytes) + " bytes";
    return line;
  }
  std::string_view address, mac;
  // Starts as kDone; only a "reply " prefix changes it on the address path.
  Line::Kind kind = Line::Kind::kDone;
  if (text.starts_with("asked ")) {
    const std::optional<long> asked = ParseNumber(text.substr(6));
    // The count cannot exceed the largest range Ipv4RangeList allows.
    if (!asked || *asked > static_cast<long>(Ipv4RangeList::kMaxAddresses)) {
      line.refusal = "not a count of targets";
      return line;
    }
    line.kind = Line::Kind::kAsked;
    line.asked = static_cast<std::uint32_t>(*asked);
    return line;
  }
  if (text.starts_with("done ")) {
    address = text.substr(5);
  } else if (text.starts_with("reply ")) {
    kind = Line::Kind::kReply;
    address = text.substr(6);
    const std::size_t space = address.find(' ');
    // A reply line without a second space leaves mac empty, which ParseMac refuses as "not a MAC".
    if (space != std::string_view::npos) {
      mac = address.substr(space + 1);
      address = address.substr(0, space);
    }
  } else {
    line.refusal = "not a reply, done or asked line";
    return line;
  }
  const auto parsedAddress = ParseAddress(address);
  if (!parsedAddress) {
    line.refusal = "not an IPv4 address";
    return line;
  }
  if (kind == Line::Kind::kReply) {
    const auto parsedMac = ParseMac(mac);
    if (!parsedMac) {
      line.refusal = "not a MAC";
      return line;
    }
    line.mac = *parsedMac;
  }
  line.kind = kind;
  line.address = *parsedAddress;
  return line;
}

ArpHelperProtocol::Judgement ArpHelperProtocol::Judge(const Arguments& asked, const Line& line,
                                                      std::span<const Heard> heard) {
  Judgement judgement;
  if (line.kind == Line::Kind::kRefused) {
    judgement.refusal = line.refusal;
    return judgement;
  }
  // A per-/24 judge refuses asked lines and any line at all when the arguments are in range mode.
  if (line.kind == Line::Kind::kAsked || asked.range) {
    judgement.refusal = "a line of the other mode";
    return judgement;
  }
  const int k = asked.IndexOf(line.address);
  // The index must also fall inside heard, which the caller sizes; an address in the /24 but past
  // count is refused.
  if (k < 0 || static_cast<std::size_t>(k) >= heard.size()) {
    judgement.refusal = "an address not asked";
    return judgement;
  }
  judgement.index = k;
  const Heard& target = heard[static_cast<std::size_t>(k)];
  // Lines after an address's done line are refused. A new MAC beyond kMaxMacsPerTarget is refused,
  // but a MAC already recorded passes again.
  if (target.done) {
    judgement.refusal = "a line after the address was done";
  } else if (line.kind == Line::Kind::kReply && target.macs.size() >= kMaxMacsPerTarget &&
             std::find(target.macs.begin(), target.macs.end(), line.mac) == target.macs.end()) {
    judgement.refusal = "too many devices at one address";
  }
  return judgement;
}

// Call only after Judge gave no refusal. A repeated MAC adds nothing, so macs stays within
// kMaxMacsPerTarget.
void ArpHelperProtocol::Take(const Line& line, Heard& heard) {
  if (line.kind == Line::Kind::kDone) {
    heard.done = true;
  } else if (line.kind == Line::Kind::kReply &&
             std::find(heard.macs.begin(), heard.macs.end(), line.mac) == heard.macs.end()) {
    heard.macs.push_back(line.mac);
  }
}

ArpHelperProtocol::Judgement ArpHelperProtocol::JudgeRange(const Arguments& asked, const Line& line,
                                                           const RangeHeard& heard) {
  Judgement judgement;
  if (line.kind == Line::Kind::kRefused) {
    judgement.refusal = line.refusal;
    return judgement;
  }
  // Mirror of Judge's mode check: done lines and per-/24 arguments are refused here.
  if (line.kind == Line::Kind::kDone || !asked.range) {
    judgement.refusal = "a line of the other mode";
    return judgement;
  }
  if (line.kind == Line::Kind::kAsked) {
    // Progress must grow and stay within the range's size. When both fail, the second message
    // stands.
    if (line.asked <= heard.asked) judgement.refusal = "progress that does not grow";
    if (line.asked > asked.targets.Count()) judgement.refusal = "more asked than the range holds";
    return judgement;
  }
  const std::optional<std::uint32_t> k = asked.targets.IndexOf(Ipv4Address::FromHostOrder(line.address));
  if (!k) {
    judgement.refusal = "an address not asked";
    return judgement;
  }
  judgement.index = static_cast<int>(*k);
  const std::uint64_t pair = Pair(judgement.index, line.mac);
  // A pair already held gets no refusal; TakeRange then returns false because the insert finds it,
  // so the sweep writes it no second time.
  if (heard.pairs.contains(pair)) return judgement;
  // The target's pairs sort together: count them up to the bound.
  std::size_t atTarget = 0;
  // Counting stops at kMaxMacsPerTarget, so checking a target never walks more pairs than that
  // bound.
  for (auto it = heard.pairs.lower_bound(Pair(judgement.index, MacAddress()));
       it != heard.pairs.end() && (*it >> 48) == *k && atTarget < kMaxMacsPerTarget; ++it) {
    ++atTarget;
  }
  if (atTarget >= kMaxMacsPerTarget) {
    judgement.refusal = "too many devices at one address";
  } else if (heard.pairs.size() >= kMaxRangeReplies) {
    judgement.refusal = "too many answers for one sweep";
  }
  return judgement;
}

// Only a new reply pair returns true, and that true is what lets RangeArpSweep write the line.
// Asked lines raise the stored count and never lower it.
bool ArpHelperProtocol::TakeRange(const Line& line, int index, RangeHeard& heard) {
  if (line.kind == Line::Kind::kAsked) {
    heard.asked = std::max(heard.asked, line.asked);
    return false;
  }
  // A negative index means the judgement found no target, so nothing is stored.
  if (line.kind != Line::Kind::kReply || index < 0) return false;
  return heard.pairs.insert(Pair(index, line.mac)).second;
}
