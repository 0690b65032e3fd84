/*
 * Reads the message the resolver returns and finds the first answer record that a caller's test
 * accepts. FirstAnswer steps over each question, then each answer record, checking every offset
 * against the message's length. FirstA and FirstPtr supply the test.
 */
#include "net/DnsAnswer.h"

#include <cstring>

#include "net/DnsName.h"

namespace {
constexpr std::size_t kHeader = 12;
constexpr std::uint16_t kTypeA = 1;
constexpr std::uint16_t kTypePtr = 12;
constexpr int kMaxJumps = 16;
constexpr std::uint16_t kClassIn = 1;

std::uint16_t Read16(std::span<const std::uint8_t> m, std::size_t at) {
  return static_cast<std::uint16_t>(m[at] << 8 | m[at + 1]);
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
    const auto end = DnsName::Skip(m, at);
    // A question is a name followed by two-byte type and class; a name that runs off the end, or
    // leaves no room for those, rejects the whole message.
    if (!end || *end + 4 > m.size()) return std::nullopt;
    at = *end + 4;
  }
  for (std::uint16_t i = 0; i < answers; ++i) {
    const auto end = DnsName::Skip(m, at);
    // After the name come type, class, a four-byte TTL and, at offset 8, the data length: ten
    // bytes in all.
    if (!end || *end + 10 > m.size()) return std::nullopt;
    const std::uint16_t length = Read16(m, *end + 8);
    const std::size_t data = *end + 10;
    if (data + length > m.size()) return std::nullopt;
    // A record the test refuses, such as a CNAME ahead of the A record, is stepped over by its
    // length.
    if (auto taken = take(Read16(m, *end), Read16(m, *end + 2), data, length)) return taken;
    at = data + length;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint32_t> DnsAnswer::FirstA(std::span<const std::uint8_t> m) {
  return FirstAnswer(m,
                     [&](std::uint16_t type, std::uint16_t klass, std::size_t data,
                         std::size_t length) -> std::optional<std::uint32_t> {
                       if (type != kTypeA || klass != kClassIn || length != 4) return std::nullopt;
                       std::uint32_t address = 0;
                       // The bytes are copied as they lie, so the address stays in network byte
                       // order.
                       std::memcpy(&address, m.data() + data, sizeof address);
                       return address;
                     });
}

std::optional<std::string> DnsAnswer::FirstPtr(std::span<const std::uint8_t> m) {
  return FirstAnswer(
      m,
      [&](std::uint16_t type, std::uint16_t klass, std::size_t data, std::size_t length) -> std::optional<std::string> {
        if (type != kTypePtr || klass != kClassIn) return std::nullopt;
        // The PTR data is itself a name: end bounds its own bytes, while its pointers may lead
        // back into earlier parts of the message.
        return DnsName::Read(m, data, data + length, kMaxJumps);
      });
}
