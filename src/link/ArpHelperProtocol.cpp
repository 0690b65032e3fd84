#include "link/ArpHelperProtocol.h"

#include <algorithm>
#include <cstdio>

#include "base/Ipv4Address.h"
#include "base/MacAddress.h"
#include "base/UntrustedText.h"
#include "link/LinkAdapter.h"

namespace {

// "00:1A:2B:3C:4D:5E" as MacAddress::Text writes it, and nothing else: no
// lower case, no other separator.
std::optional<MacAddress> ParseMac(std::string_view text) {
  const std::optional<MacAddress> mac = MacAddress::Parse(text);
  if (!mac || mac->Text() != text) return std::nullopt;
  return mac;
}

}  // namespace

std::optional<long> ArpHelperProtocol::ParseNumber(std::string_view text) {
  if (text.empty() || text.size() > 6) return std::nullopt;
  if (text.size() > 1 && text[0] == '0') return std::nullopt;
  long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

bool ArpHelperProtocol::WithinBounds(const std::vector<std::string>& args, std::size_t maxArguments,
                                     std::string_view usage, std::string& error) {
  if (args.empty()) {
    error = "no arguments (" + std::string(usage) + ")";
    return false;
  }
  if (args.size() > maxArguments) {
    error = "too many arguments";
    return false;
  }
  for (const std::string& arg : args) {
    if (arg.size() > kMaxArgumentBytes) {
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
  error.clear();
  if (!WithinBounds(args, kMaxArguments,
                    "--interface IF --first A.B.C.D [--count N] [--pace MS] [--wait MS], or --check --interface IF",
                    error)) {
    return std::nullopt;
  }

  Arguments result;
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
      error = "unknown option: " + UntrustedText::Escaped(option, kShownBytes);
      return std::nullopt;
    }
    if (*seen) {
      error = "repeated option: " + option;
      return std::nullopt;
    }
    *seen = true;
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
    } else {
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

  if (!seenInterface) {
    error = "--interface is missing";
    return std::nullopt;
  }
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

std::vector<std::string> ArpHelperProtocol::Build(const Arguments& arguments) {
  if (arguments.check) return {"--check", "--interface", arguments.interface};
  return {"--interface", arguments.interface,
          "--first",     AddressText(arguments.first),
          "--count",     std::to_string(arguments.count),
          "--pace",      std::to_string(arguments.paceMs),
          "--wait",      std::to_string(arguments.waitMs)};
}

long ArpHelperProtocol::LifetimeMs(const Arguments& arguments) {
  if (arguments.check) return kLifetimeMarginMs;
  return kAdapterWaitMs + static_cast<long>(arguments.count - 1) * arguments.paceMs + 2L * arguments.waitMs +
         kLifetimeMarginMs;
}

std::string ArpHelperProtocol::ReplyLine(std::uint32_t address, const MacAddress& mac) {
  return "reply " + AddressText(address) + " " + mac.Text() + "\n";
}

std::string ArpHelperProtocol::DoneLine(std::uint32_t address) { return "done " + AddressText(address) + "\n"; }

ArpHelperProtocol::Line ArpHelperProtocol::ParseLine(std::string_view text) {
  Line line;
  if (text.size() > kMaxLineBytes) {
    line.refusal = "a line of over " + std::to_string(kMaxLineBytes) + " bytes";
    return line;
  }
  std::string_view address, mac;
  Line::Kind kind = Line::Kind::kDone;
  if (text.starts_with("done ")) {
    address = text.substr(5);
  } else if (text.starts_with("reply ")) {
    kind = Line::Kind::kReply;
    address = text.substr(6);
    const std::size_t space = address.find(' ');
    if (space != std::string_view::npos) {
      mac = address.substr(space + 1);
      address = address.substr(0, space);
    }
  } else {
    line.refusal = "neither a reply nor a done line";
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
  const int k = asked.IndexOf(line.address);
  if (k < 0 || static_cast<std::size_t>(k) >= heard.size()) {
    judgement.refusal = "an address not asked";
    return judgement;
  }
  judgement.index = k;
  const Heard& target = heard[static_cast<std::size_t>(k)];
  if (target.done) {
    judgement.refusal = "a line after the address was done";
  } else if (line.kind == Line::Kind::kReply && target.macs.size() >= kMaxMacsPerTarget &&
             std::find(target.macs.begin(), target.macs.end(), line.mac) == target.macs.end()) {
    judgement.refusal = "too many devices at one address";
  }
  return judgement;
}

void ArpHelperProtocol::Take(const Line& line, Heard& heard) {
  if (line.kind == Line::Kind::kDone) {
    heard.done = true;
  } else if (line.kind == Line::Kind::kReply &&
             std::find(heard.macs.begin(), heard.macs.end(), line.mac) == heard.macs.end()) {
    heard.macs.push_back(line.mac);
  }
}
