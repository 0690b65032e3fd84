#include "net/DnsAnswer.h"

#include <cstring>

namespace {
constexpr std::size_t kHeader = 12;
constexpr std::uint16_t kTypeA = 1;
constexpr std::uint16_t kTypePtr = 12;
constexpr std::size_t kMaxName = 255;  // on the wire: length bytes and the root's zero included
constexpr int kMaxJumps = 16;
constexpr std::uint16_t kClassIn = 1;

std::uint16_t Read16(std::span<const std::uint8_t> m, std::size_t at) {
  return static_cast<std::uint16_t>(m[at] << 8 | m[at + 1]);
}

// The offset just past the name that starts at `at`; nullopt when it runs off
// the message. A compression pointer ends the name in place.
std::optional<std::size_t> SkipName(std::span<const std::uint8_t> m, std::size_t at) {
  while (at < m.size()) {
    const std::uint8_t length = m[at];
    if (length == 0) return at + 1;
    if ((length & 0xC0) == 0xC0) return at + 2 <= m.size() ? std::optional(at + 2) : std::nullopt;
    if (length & 0xC0) return std::nullopt;
    at += 1 + length;
  }
  return std::nullopt;
}

// The first answer record `take` makes something of, walking the question
// and answer sections with bounds; take(type, class, data offset, length).
template <typename Take>
auto FirstAnswer(std::span<const std::uint8_t> m, Take take) -> decltype(take(0, 0, 0, 0)) {
  if (m.size() < kHeader) return std::nullopt;
  if ((m[3] & 0x0F) != 0) return std::nullopt;  // RCODE: the server reported an error
  const std::uint16_t questions = Read16(m, 4);
  const std::uint16_t answers = Read16(m, 6);
  std::size_t at = kHeader;
  for (std::uint16_t i = 0; i < questions; ++i) {
    const auto end = SkipName(m, at);
    if (!end || *end + 4 > m.size()) return std::nullopt;
    at = *end + 4;
  }
  for (std::uint16_t i = 0; i < answers; ++i) {
    const auto end = SkipName(m, at);
    if (!end || *end + 10 > m.size()) return std::nullopt;
    const std::uint16_t length = Read16(m, *end + 8);
    const std::size_t data = *end + 10;
    if (data + length > m.size()) return std::nullopt;
    if (auto taken = take(Read16(m, *end), Read16(m, *end + 2), data, length)) return taken;
    at = data + length;
  }
  return std::nullopt;
}

// The dotted name at `at`, whose own bytes (up to its first compression
// pointer) lie before `end`. Every pointer leads to before the bytes read
// last, so no loop is possible; the jump limit only bounds the work.
std::optional<std::string> ReadName(std::span<const std::uint8_t> m, std::size_t at, std::size_t end) {
  std::string name;
  std::size_t wire = 1;  // the root's zero
  std::size_t runStart = at;
  int jumps = 0;
  for (;;) {
    if (at >= end) return std::nullopt;
    const std::uint8_t length = m[at];
    if (length == 0) break;
    if ((length & 0xC0) == 0xC0) {
      if (at + 2 > end) return std::nullopt;
      const std::size_t target = static_cast<std::size_t>(length & 0x3F) << 8 | m[at + 1];
      if (target >= runStart || ++jumps > kMaxJumps) return std::nullopt;
      at = runStart = target;
      end = m.size();
      continue;
    }
    if (length & 0xC0) return std::nullopt;  // 0x40 and 0x80: label types nobody sends
    wire += 1 + length;
    if (wire > kMaxName || at + 1 + length > end) return std::nullopt;
    if (!name.empty()) name += '.';
    name.append(reinterpret_cast<const char*>(m.data() + at + 1), length);
    at += 1 + length;
  }
  if (name.empty()) return std::nullopt;
  return name;
}
}  // namespace

std::optional<std::uint32_t> DnsAnswer::FirstA(std::span<const std::uint8_t> m) {
  return FirstAnswer(m,
                     [&](std::uint16_t type, std::uint16_t klass, std::size_t data,
                         std::size_t length) -> std::optional<std::uint32_t> {
                       if (type != kTypeA || klass != kClassIn || length != 4) return std::nullopt;
                       std::uint32_t address = 0;
                       std::memcpy(&address, m.data() + data, sizeof address);
                       return address;
                     });
}

std::optional<std::string> DnsAnswer::FirstPtr(std::span<const std::uint8_t> m) {
  return FirstAnswer(
      m,
      [&](std::uint16_t type, std::uint16_t klass, std::size_t data, std::size_t length) -> std::optional<std::string> {
        if (type != kTypePtr || klass != kClassIn) return std::nullopt;
        return ReadName(m, data, data + length);
      });
}
