#include "net/DnsName.h"

#include <algorithm>

std::optional<std::size_t> DnsName::Skip(std::span<const std::uint8_t> m, std::size_t at) {
  while (at < m.size()) {
    const std::uint8_t length = m[at];
    if (length == 0) return at + 1;
    if ((length & 0xC0) == 0xC0) return at + 2 <= m.size() ? std::optional(at + 2) : std::nullopt;
    if (length & 0xC0) return std::nullopt;
    at += 1 + length;
  }
  return std::nullopt;
}

// Every pointer leads to before the bytes read last, so no loop is possible;
// the jump limit only bounds the work.
std::optional<std::string> DnsName::Read(std::span<const std::uint8_t> m, std::size_t at, std::size_t end,
                                         int maxJumps) {
  std::string name;
  std::size_t wire = 1;  // the root's zero
  std::size_t runStart = at;
  int jumps = 0;
  end = std::min(end, m.size());
  for (;;) {
    if (at >= end) return std::nullopt;
    const std::uint8_t length = m[at];
    if (length == 0) break;
    if ((length & 0xC0) == 0xC0) {
      if (at + 2 > end) return std::nullopt;
      const std::size_t target = static_cast<std::size_t>(length & 0x3F) << 8 | m[at + 1];
      if (target >= runStart || ++jumps > maxJumps) return std::nullopt;
      at = runStart = target;
      end = m.size();
      continue;
    }
    if (length & 0xC0) return std::nullopt;  // 0x40 and 0x80: label types nobody sends
    wire += 1 + length;
    if (wire > kMaxWire || at + 1 + length > end) return std::nullopt;
    if (!name.empty()) name += '.';
    name.append(reinterpret_cast<const char*>(m.data() + at + 1), length);
    at += 1 + length;
  }
  if (name.empty()) return std::nullopt;
  return name;
}
