/*
 * Defines the helper's listen command line and the text lines the helper writes back. Parse and
 * Build turn arguments into words and back, and RunMs and LifetimeMs bound how long the helper
 * runs. The Line functions write one line for each device heard, ParseLine strictly reads a single
 * line back, and Heard::Take checks the stream as a whole: nothing after done, no repeated device
 * or part, and a cap on the count. Texts travel as lowercase hex, cut to kMaxTextBytes on a UTF-8
 * boundary, and "-" marks an absent value, so every value has exactly one spelling.
 */
#include "link/LinkListenProtocol.h"

#include <algorithm>
#include <array>

#include "base/UntrustedText.h"
#include "link/ArpHelperProtocol.h"
#include "link/LinkAdapter.h"

namespace {

constexpr std::size_t kShownBytes = ArpHelperProtocol::kShownBytes;
// Handed to WithinBounds for its error message.
constexpr char kUsage[] = "--listen --interface IF --duration MS [--no-factory] [--no-echo6]";

std::optional<MacAddress> ParseMac(std::string_view text) {
  const std::optional<MacAddress> mac = MacAddress::Parse(text);
  // Any spelling other than the one Text writes is refused, so a device has one spelling and
  // duplicates stay comparable.
  if (!mac || mac->Text() != text) return std::nullopt;
  // A device's own MAC: never zero, broadcast or a group's.
  if (mac->IsZero() || mac->IsMulticast()) return std::nullopt;
  return mac;
}

// The words of a line split at single blanks; nothing when a word is empty
// (two blanks, a blank at either end) or there are more than max.
std::optional<std::vector<std::string_view>> Words(std::string_view text, std::size_t max) {
  std::vector<std::string_view> words;
  for (;;) {
    // E.g. "arp a b" gives three words, while "a  b" or "a " gives an empty word and nothing.
    const std::size_t blank = text.find(' ');
    const std::string_view word = text.substr(0, blank);
    if (word.empty() || words.size() >= max) return std::nullopt;
    words.push_back(word);
    if (blank == std::string_view::npos) return words;
    text = text.substr(blank + 1);
  }
}

std::string OptionalAddress(std::uint32_t address) {
  return address == 0 ? "-" : ArpHelperProtocol::AddressText(address);
}

std::string OptionalText(std::string_view text) {
  // E.g. "cam" becomes "63616d", and an empty text becomes "-".
  const std::string hex = LinkListenProtocol::Hex(LinkListenProtocol::Cut(text, LinkListenProtocol::kMaxTextBytes));
  return hex.empty() ? "-" : hex;
}

// "-" or an address that is not 0.0.0.0.
std::optional<std::uint32_t> ReadOptionalAddress(std::string_view word) {
  if (word == "-") return 0u;
  const auto address = ArpHelperProtocol::ParseAddress(word);
  if (!address || *address == 0) return std::nullopt;
  return address;
}

// "-" or the hex of 1 to kMaxTextBytes bytes.
std::optional<std::string> ReadOptionalText(std::string_view word) {
  if (word == "-") return std::string();
  // Checked before decoding; FromHex itself refuses empty and odd-length words.
  if (word.size() > 2 * LinkListenProtocol::kMaxTextBytes) return std::nullopt;
  return LinkListenProtocol::FromHex(word);
}

}  // namespace

bool LinkListenProtocol::Asks(const std::vector<std::string>& args) {
  // Looks for the option anywhere and validates nothing; Parse does that.
  return std::find(args.begin(), args.end(), "--listen") != args.end();
}

std::optional<LinkListenProtocol::Arguments> LinkListenProtocol::Parse(const std::vector<std::string>& args,
                                                                       std::string& error) {
  error.clear();
  if (!ArpHelperProtocol::WithinBounds(args, kMaxArguments, kUsage, error)) return std::nullopt;
  Arguments result;
  bool seenListen = false, seenInterface = false, seenDuration = false, seenNoFactory = false, seenNoEcho6 = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& option = args[i];
    // The flag an option sets both identifies the option and catches a repeat.
    bool* seen = nullptr;
    if (option == "--listen") seen = &seenListen;
    else if (option == "--interface") seen = &seenInterface;
    else if (option == "--duration") seen = &seenDuration;
    else if (option == "--no-factory") seen = &seenNoFactory;
    else if (option == "--no-echo6") seen = &seenNoEcho6;
    if (seen == nullptr) {
      error = "unknown option: " + UntrustedText::Escaped(option, kShownBytes);
      return std::nullopt;
    }
    if (*seen) {
      // Only known options get this far, so option needs no escaping.
      error = "repeated option: " + option;
      return std::nullopt;
    }
    *seen = true;
    // Only --interface and --duration take a value.
    if (seen != &seenInterface && seen != &seenDuration) continue;
    // A following word that starts with "--" counts as a missing value, so "--interface
    // --duration" does not take "--duration" as a name.
    if (i + 1 >= args.size() || args[i + 1].rfind("--", 0) == 0) {
      error = "no value for " + option;
      return std::nullopt;
    }
    const std::string& value = args[++i];
    if (seen == &seenInterface) {
      if (!LinkAdapter::ValidName(value)) {
        error = "not an interface name: " + UntrustedText::Escaped(value, kShownBytes);
        return std::nullopt;
      }
      result.interface = value;
    } else {
      const auto number = ArpHelperProtocol::ParseNumber(value);
      if (!number || *number < kMinDurationMs || *number > kMaxDurationMs) {
        error = "duration must be " + std::to_string(kMinDurationMs) + " to " + std::to_string(kMaxDurationMs) +
                " ms: " + UntrustedText::Escaped(value, kShownBytes);
        return std::nullopt;
      }
      result.durationMs = static_cast<int>(*number);
    }
  }
  // Checked after the loop so that the options may come in any order.
  if (!seenListen) {
    error = "--listen is missing";
    return std::nullopt;
  }
  if (!seenInterface) {
    error = "--interface is missing";
    return std::nullopt;
  }
  if (!seenDuration) {
    error = "--duration is missing";
    return std::nullopt;
  }
  result.factory = !seenNoFactory;
  result.echo6 = !seenNoEcho6;
  return result;
}

std::vector<std::string> LinkListenProtocol::Build(const Arguments& arguments) {
  // Fixed order, and only words Parse accepts, so Parse(Build(a)) gives a back when a's values are
  // within range.
  std::vector<std::string> args{"--listen", "--interface", arguments.interface, "--duration",
                                std::to_string(arguments.durationMs)};
  if (!arguments.factory) args.emplace_back("--no-factory");
  if (!arguments.echo6) args.emplace_back("--no-echo6");
  return args;
}

int LinkListenProtocol::RunMs(const Arguments& arguments) {
  // The run never ends before sending and its answer wait, even when the requested duration is
  // shorter.
  return std::max(arguments.durationMs, kMaxSendingMs + kAnswerWaitMs);
}

long LinkListenProtocol::LifetimeMs(const Arguments& arguments) {
  // The adapter wait and a margin on top of the run, in long so the sum has room.
  return ArpHelperProtocol::kAdapterWaitMs + static_cast<long>(RunMs(arguments)) + ArpHelperProtocol::kLifetimeMarginMs;
}

std::string LinkListenProtocol::Hex(std::string_view bytes) {
  // Lowercase only, matching FromHex, which refuses uppercase digits.
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    hex.push_back(kDigits[b >> 4]);
    hex.push_back(kDigits[b & 0x0F]);
  }
  return hex;
}

std::optional<std::string> LinkListenProtocol::FromHex(std::string_view text) {
  if (text.empty() || text.size() % 2 != 0) return std::nullopt;
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = digit(text[i]), low = digit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // E.g. "4a" gives 4 << 4 | 10 = 0x4A.
    bytes.push_back(static_cast<char>(high << 4 | low));
  }
  return bytes;
}

std::string_view LinkListenProtocol::Cut(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  std::size_t end = maxBytes;
  // Back over continuation bytes to the lead byte of the sequence cut in two,
  // and drop it too; at most three steps, so stray continuation bytes cost a
  // byte or three, not the text.
  for (std::size_t back = 0; back < 3 && end > 0; ++back) {
    const auto b = static_cast<unsigned char>(text[end]);
    if ((b & 0xC0) != 0x80) break;
    --end;
  }
  // text[end] exists because text is longer than maxBytes. E.g. maxBytes 4 on "abc" plus the two
  // bytes C3 A9: text[4] = A9 steps back to end 3, where C3 is a lead byte that is dropped, so
  // "abc" remains.
  const auto lead = static_cast<unsigned char>(text[end]);
  // Three continuation bytes in a row: nothing is whole to keep, so the cut falls at maxBytes.
  if ((lead & 0xC0) == 0x80) end = maxBytes;  // no sequence to keep whole
  return text.substr(0, end);
}

std::string LinkListenProtocol::ArpLine(std::uint32_t address, const MacAddress& mac) {
  return "arp " + ArpHelperProtocol::AddressText(address) + " " + mac.Text() + "\n";
}

std::string LinkListenProtocol::FactoryLine(std::uint32_t address, const MacAddress& mac) {
  return "factory " + ArpHelperProtocol::AddressText(address) + " " + mac.Text() + "\n";
}

std::string LinkListenProtocol::Echo6Line(const Ipv6Address& address, const MacAddress& mac) {
  return "echo6 " + address.Text() + " " + mac.Text() + "\n";
}

std::string LinkListenProtocol::DhcpLine(const MacAddress& mac, std::uint32_t address, std::string_view hostName,
                                         std::string_view vendorClass) {
  // Five words: the kind, the MAC, the address or "-", and two hex texts or "-".
  return "dhcp " + mac.Text() + " " + OptionalAddress(address) + " " + OptionalText(hostName) + " " +
         OptionalText(vendorClass) + "\n";
}

std::string LinkListenProtocol::LldpLine(const MacAddress& mac, std::uint32_t address, std::string_view systemName,
                                         std::string_view systemDescription) {
  return "lldp " + mac.Text() + " " + OptionalAddress(address) + " " + OptionalText(systemName) + " " +
         OptionalText(systemDescription) + "\n";
}

std::string LinkListenProtocol::UnavailableLine(std::string_view part) {
  return "unavailable " + std::string(part) + "\n";
}

std::string LinkListenProtocol::DoneLine() { return "done\n"; }

LinkListenProtocol::Line LinkListenProtocol::ParseLine(std::string_view text) {
  Line line;
  // The + 1 is the newline the line arrived with.
  if (text.size() + 1 > kMaxLineBytes) {
    line.refusal = "a line of over " + std::to_string(kMaxLineBytes) + " bytes";
    return line;
  }
  // Five is the most words any line carries (dhcp and lldp).
  const auto words = Words(text, 5);
  if (!words) {
    line.refusal = "not words separated by single blanks";
    return line;
  }
  const std::vector<std::string_view>& w = *words;
  const std::string_view kind = w[0];
  // Returns a copy of line, so every refusal exits in one statement.
  const auto refuse = [&line](const char* why) {
    line.kind = Line::Kind::kRefused;
    line.refusal = why;
    return line;
  };

  if (kind == "done") {
    if (w.size() != 1) return refuse("a done line with more");
    line.kind = Line::Kind::kDone;
    return line;
  }
  if (kind == "unavailable") {
    if (w.size() != 2 || (w[1] != "echo6" && w[1] != "factory")) return refuse("not a part that can be unavailable");
    line.kind = Line::Kind::kUnavailable;
    line.part = std::string(w[1]);
    return line;
  }
  if (kind == "arp" || kind == "factory" || kind == "echo6") {
    if (w.size() != 3) return refuse("not an address and a MAC");
    const auto mac = ParseMac(w[2]);
    if (!mac) return refuse("not a device's MAC");
    line.mac = *mac;
    if (kind == "echo6") {
      const auto address = Ipv6Address::Parse(w[1]);
      // Canonical text only, and neither multicast nor all-zero.
      if (!address || address->Text() != w[1] || address->IsMulticast() || *address == Ipv6Address())
        return refuse("not a device's IPv6 address");
      line.ipv6 = *address;
      line.kind = Line::Kind::kEcho6;
      return line;
    }
    const auto address = ArpHelperProtocol::ParseAddress(w[1]);
    if (!address) return refuse("not an IPv4 address");
    if (kind == "factory" && *address == 0) return refuse("no factory address");
    line.address = *address;
    line.kind = kind == "arp" ? Line::Kind::kArp : Line::Kind::kFactory;
    return line;
  }
  if (kind == "dhcp" || kind == "lldp") {
    if (w.size() != 5) return refuse("not a MAC, an address and two texts");
    const auto mac = ParseMac(w[1]);
    if (!mac) return refuse("not a device's MAC");
    const auto address = ReadOptionalAddress(w[2]);
    if (!address) return refuse("not an IPv4 address or -");
    auto name = ReadOptionalText(w[3]);
    auto description = ReadOptionalText(w[4]);
    if (!name || !description) return refuse("not a text in hex or -");
    line.mac = *mac;
    line.address = *address;
    line.name = std::move(*name);
    line.description = std::move(*description);
    line.kind = kind == "dhcp" ? Line::Kind::kDhcp : Line::Kind::kLldp;
    return line;
  }
  return refuse("not a line the helper writes");
}

std::string LinkListenProtocol::Heard::Take(const Line& line) {
  // An empty string accepts the line; anything else is the reason for refusing it.
  if (line.kind == Line::Kind::kRefused) return line.refusal;
  // Once done has arrived, every further line is refused, another done included.
  if (done_) return "a line after done";
  if (line.kind == Line::Kind::kDone) {
    done_ = true;
    return {};
  }
  if (line.kind == Line::Kind::kUnavailable) {
    if (!parts_.insert(line.part).second) return "a part unavailable twice";
    return {};
  }
  // The kind as one digit, the MAC's raw bytes, then the address: the same device heard by arp and
  // by factory gives two keys, while two dhcp lines for one MAC and address collide even when
  // their names differ.
  std::string key(1, static_cast<char>('0' + static_cast<int>(line.kind)));
  key.append(reinterpret_cast<const char*>(line.mac.data()), MacAddress::kSize);
  if (line.kind == Line::Kind::kEcho6) {
    key.append(reinterpret_cast<const char*>(line.ipv6.Bytes().data()), Ipv6Address::kSize);
  } else {
    key.append(ArpHelperProtocol::AddressText(line.address));
  }
  if (keys_.contains(key)) return "a device heard twice";
  // Tested after the duplicate check, so a repeat is reported as such even at the cap.
  if (keys_.size() >= kMaxHeardLines) return "more than " + std::to_string(kMaxHeardLines) + " heard lines";
  keys_.insert(std::move(key));
  return {};
}
