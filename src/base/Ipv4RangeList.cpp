/*
 * Turns a person's range list into sorted, merged spans of addresses and answers questions about
 * them. Parse splits on commas and parses each trimmed piece into one span (block, range or single
 * address). It then sorts the spans by start, merges overlapping or adjacent ones and checks the
 * total. At, IndexOf, Contains and Shuffled walk the spans and rely on their being sorted and
 * disjoint, as Parse and Run leave them.
 */
#include "base/Ipv4RangeList.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "base/UntrustedText.h"

namespace {
// Only spaces and tabs are trimmed; other whitespace stays, and the piece then fails to parse.
std::string_view Trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Quotes an escaped prefix of at most 40 bytes, adding "..." when it is cut, so an error line
// stays short.
std::string Shown(std::string_view piece) {
  constexpr std::size_t kShown = 40;
  std::string shown = UntrustedText::Escaped(piece.substr(0, kShown));
  if (piece.size() > kShown) shown += "...";
  return "'" + shown + "'";
}

// One piece of the list; nullopt with error set.
std::optional<Ipv4RangeList::Span> ParsePiece(std::string_view piece, std::string& error) {
  if (piece.empty()) {
    error = "an empty piece in the range list (two commas, or one at an end)";
    return std::nullopt;
  }
  if (const std::size_t slash = piece.find('/'); slash != std::string_view::npos) {
    const std::optional<Ipv4Address> base = Ipv4Address::Parse(Trimmed(piece.substr(0, slash)));
    const std::string_view digits = Trimmed(piece.substr(slash + 1));
    int prefix = -1;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
    if (!base) {
      error = Shown(piece) + " is no address block: " + Shown(piece.substr(0, slash)) + " is no IPv4 address";
      return std::nullopt;
    }
    // from_chars takes a minus sign: "/-1" is no prefix, not a block too large.
    if (digits.empty() || digits.size() > 2 || digits.find_first_not_of("0123456789") != std::string_view::npos ||
        ec != std::errc() || end != digits.data() + digits.size() || prefix > 32) {
      error = Shown(piece) + " is no address block: the prefix after '/' must be a number from 16 to 32";
      return std::nullopt;
    }
    // A prefix from 0 to 15 passes the digit checks above and is refused here as too large.
    if (prefix < Ipv4RangeList::kMinPrefix) {
      error = Shown(piece) + " is larger than a /16 (65,536 addresses), the most one sweep asks";
      return std::nullopt;
    }
    const std::uint32_t mask = Ipv4Address::Mask(prefix).HostOrder();
    const std::uint32_t network = base->HostOrder() & mask;
    if (network != base->HostOrder()) {
      error = Shown(piece) + " has host bits set: did you mean " + Ipv4Address::FromHostOrder(network).Text() + "/" +
              std::to_string(prefix) + "?";
      return std::nullopt;
    }
    const std::uint32_t last = network | ~mask;
    // A /31 has no network or broadcast address to leave out, a /32 one host.
    if (prefix >= 31) return Ipv4RangeList::Span{*base, Ipv4Address::FromHostOrder(last)};
    return Ipv4RangeList::Span{Ipv4Address::FromHostOrder(network + 1), Ipv4Address::FromHostOrder(last - 1)};
  }
  // Looked for only when there is no '/', so a piece holding both is read as a block.
  if (const std::size_t dash = piece.find('-'); dash != std::string_view::npos) {
    const std::string_view startText = Trimmed(piece.substr(0, dash));
    const std::string_view endText = Trimmed(piece.substr(dash + 1));
    const std::optional<Ipv4Address> first = Ipv4Address::Parse(startText);
    const std::optional<Ipv4Address> last = Ipv4Address::Parse(endText);
    if (!first || !last) {
      error = Shown(piece) + " is no range: " + Shown(!first ? startText : endText) + " is no IPv4 address";
      return std::nullopt;
    }
    if (*last < *first) {
      error = Shown(piece) + " is reversed: its end comes before its start";
      return std::nullopt;
    }
    // The difference is count - 1, so a range of exactly 65,536 addresses passes and one more
    // fails.
    if (last->HostOrder() - first->HostOrder() >= Ipv4RangeList::kMaxAddresses) {
      error = Shown(piece) + " is larger than a /16 (65,536 addresses), the most one sweep asks";
      return std::nullopt;
    }
    return Ipv4RangeList::Span{*first, *last};
  }
  const std::optional<Ipv4Address> single = Ipv4Address::Parse(piece);
  if (!single) {
    error = Shown(piece) + " is no IPv4 address, address block (10.94.0.0/16) or range (10.94.0.1-10.94.3.254)";
    return std::nullopt;
  }
  return Ipv4RangeList::Span{*single, *single};
}
}  // namespace

std::optional<Ipv4RangeList> Ipv4RangeList::Parse(std::string_view text, std::string& error) {
  error.clear();
  if (text.size() > kMaxTextBytes) {
    error = "the range list is longer than " + std::to_string(kMaxTextBytes) + " characters";
    return std::nullopt;
  }
  // Text of blanks only fails here with its own message, not as an empty piece.
  if (Trimmed(text).empty()) {
    error = "no address or range given";
    return std::nullopt;
  }
  std::vector<Span> spans;
  std::size_t begin = 0;
  while (true) {
    const std::size_t comma = text.find(',', begin);
    const std::string_view piece =
        Trimmed(text.substr(begin, comma == std::string_view::npos ? std::string_view::npos : comma - begin));
    // Checked before each piece is parsed, so a list of 65 pieces fails when the 65th is reached.
    if (spans.size() == kMaxPieces) {
      error = "the range list has more than " + std::to_string(kMaxPieces) + " pieces";
      return std::nullopt;
    }
    const std::optional<Span> span = ParsePiece(piece, error);
    if (!span) return std::nullopt;
    spans.push_back(*span);
    if (comma == std::string_view::npos) break;
    begin = comma + 1;
  }
  // With spans sorted by start, one pass can merge: each span can only overlap or touch the last
  // merged one.
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.first < b.first; });
  Ipv4RangeList list;
  std::uint64_t total = 0;
  for (const Span& span : spans) {
    // Overlapping or touching: one span (the uint64 keeps 255.255.255.255 + 1 from wrapping).
    if (!list.spans_.empty() &&
        std::uint64_t{span.first.HostOrder()} <= std::uint64_t{list.spans_.back().last.HostOrder()} + 1) {
      Span& back = list.spans_.back();
      // The merged span's old count is taken out and its new count added below, so each address is
      // counted once.
      total -= back.Count();
      back.last = std::max(back.last, span.last);
    } else {
      list.spans_.push_back(span);
    }
    total += list.spans_.back().Count();
  }
  // Pieces are each limited above; this limits their union, e.g. two separate /17 blocks (32,766
  // hosts each) pass but three do not.
  if (total > kMaxAddresses) {
    error =
        "the ranges hold " + std::to_string(total) + " addresses, more than a /16 (65,536), the most one sweep asks";
    return std::nullopt;
  }
  return list;
}

bool Ipv4RangeList::LooksLikeRange(std::string_view text) {
  return text.find_first_of("/-,") != std::string_view::npos;
}

Ipv4RangeList Ipv4RangeList::Run(Ipv4Address first, std::uint32_t count) {
  Ipv4RangeList list;
  if (count == 0) return list;
  const std::uint64_t last = std::uint64_t{first.HostOrder()} + count - 1;
  list.spans_.push_back(
      {first, Ipv4Address::FromHostOrder(static_cast<std::uint32_t>(std::min<std::uint64_t>(last, 0xFFFFFFFFu)))});
  return list;
}

std::uint32_t Ipv4RangeList::Count() const {
  std::uint32_t total = 0;
  for (const Span& span : spans_) total += span.Count();
  return total;
}

bool Ipv4RangeList::Contains(Ipv4Address address) const { return IndexOf(address).has_value(); }

Ipv4Address Ipv4RangeList::At(std::uint32_t k) const {
  for (const Span& span : spans_) {
    if (k < span.Count()) return Ipv4Address::FromHostOrder(span.first.HostOrder() + k);
    k -= span.Count();
  }
  // An index past the end gives 0.0.0.0.
  return {};
}

std::optional<std::uint32_t> Ipv4RangeList::IndexOf(Ipv4Address address) const {
  // The first span that does not end before address.
  const auto span =
      std::lower_bound(spans_.begin(), spans_.end(), address, [](const Span& s, Ipv4Address a) { return s.last < a; });
  // address < span->first means the address falls in the gap before that span.
  if (span == spans_.end() || address < span->first) return std::nullopt;
  std::uint32_t before = 0;
  for (auto s = spans_.begin(); s != span; ++s) before += s->Count();
  return before + (address.HostOrder() - span->first.HostOrder());
}

std::optional<Ipv4RangeList::Span> Ipv4RangeList::SingleBlockRun() const {
  if (spans_.size() != 1) return std::nullopt;
  const Span& span = spans_.front();
  if (span.Count() > 254 || !span.first.SameNetwork(span.last, 24)) return std::nullopt;
  return span;
}

std::string Ipv4RangeList::Text() const {
  std::string text;
  for (const Span& span : spans_) {
    if (!text.empty()) text += ',';
    text += span.first.Text();
    if (span.last != span.first) text += "-" + span.last.Text();
  }
  return text;
}

std::vector<Ipv4Address> Ipv4RangeList::Shuffled(std::mt19937_64& generator) const {
  std::vector<Ipv4Address> order;
  order.reserve(Count());
  for (const Span& span : spans_) {
    for (std::uint64_t a = span.first.HostOrder(); a <= span.last.HostOrder(); ++a) {
      order.push_back(Ipv4Address::FromHostOrder(static_cast<std::uint32_t>(a)));
    }
  }
  // From the end down, swaps position i-1 with a uniform pick from 0 to i-1, so every order is
  // equally likely.
  for (std::size_t i = order.size(); i > 1; --i) {
    std::uniform_int_distribution<std::size_t> pick(0, i - 1);
    std::swap(order[i - 1], order[pick(generator)]);
  }
  return order;
}
