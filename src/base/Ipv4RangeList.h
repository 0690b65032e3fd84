#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/Ipv4Address.h"

// The addresses one sweep asks, as a person writes them: a CIDR block from
// /16 to /32 ("10.94.0.0/16"), a start-end range ("10.94.0.1-10.94.3.254"),
// a single address, or a comma-separated list of these. Pure and strict, so
// that the window, vantrel-scan and the capability helper read the same text
// the same way, and a typing error sweeps nothing rather than something else.
//
// A CIDR block means its hosts: a /16 to /30 without its network and
// broadcast addresses, a /31 both, a /32 its one address. A start-end range
// means every address from start to end, both included. The pieces of a list
// may overlap: each address is asked once. At most kMaxAddresses in all (a
// /16): a camera VLAN, not the Internet.
class Ipv4RangeList {
 public:
  // One run of consecutive addresses, both ends included (first <= last).
  struct Span {
    Ipv4Address first;
    Ipv4Address last;
    std::uint32_t Count() const { return last.HostOrder() - first.HostOrder() + 1; }
    bool operator==(const Span&) const = default;
  };

  static constexpr std::uint32_t kMaxAddresses = 65536;
  static constexpr int kMinPrefix = 16;
  // Room for kMaxPieces pieces written out in full, so that Text() always
  // fits; a longer text is refused before it is read.
  static constexpr std::size_t kMaxTextBytes = 2048;
  static constexpr std::size_t kMaxPieces = 64;

  Ipv4RangeList() = default;

  // nullopt, with one line naming what is wrong (the piece shown as
  // UntrustedText::Escaped shows it) in error: an empty text or piece, a
  // piece that is no address, a reversed range, a prefix beyond /16 or past
  // /32, a CIDR block with host bits set ("10.94.3.0/16": did you mean
  // 10.94.0.0/16?), more than kMaxAddresses in all, text or pieces beyond
  // their bounds. Blanks around pieces and around their '/' or '-' are
  // allowed, nothing else.
  static std::optional<Ipv4RangeList> Parse(std::string_view text, std::string& error);
  // Whether text is written as a range (it has '/', '-' or ','), rather than
  // as the plain start address that a count goes with.
  static bool LooksLikeRange(std::string_view text);
  // first and the count - 1 addresses after it, as one span (count >= 1,
  // first + count - 1 <= 255.255.255.255).
  static Ipv4RangeList Run(Ipv4Address first, std::uint32_t count);

  // The spans in address order, merged where they overlap or touch.
  const std::vector<Span>& Spans() const { return spans_; }
  std::uint32_t Count() const;
  bool Empty() const { return spans_.empty(); }
  bool Contains(Ipv4Address address) const;
  // The k-th address in address order (0 <= k < Count()).
  Ipv4Address At(std::uint32_t k) const;
  // Its position in address order, or nullopt when it is not in the list.
  std::optional<std::uint32_t> IndexOf(Ipv4Address address) const;
  // One span of at most 254 addresses inside one /24: what the one-worker-
  // per-address sweep asks (its first address and count); nullopt otherwise.
  std::optional<Span> SingleBlockRun() const;
  // The canonical text: the merged spans, each "A" or "A-B", comma-separated.
  // Parse reads it back as the same list; it is what the helper is given.
  std::string Text() const;

  // Every address once, in an order no /24 gets a burst from: a uniform
  // shuffle (Fisher-Yates) drawn from generator.
  std::vector<Ipv4Address> Shuffled(std::mt19937_64& generator) const;

  bool operator==(const Ipv4RangeList&) const = default;

 private:
  std::vector<Span> spans_;
};
