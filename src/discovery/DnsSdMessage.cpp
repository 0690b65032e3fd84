/*
 * Builds multicast DNS PTR queries and parses the responses into records. Query turns each dotted
 * name into uncompressed wire form with WireName and appends one question per name after a fixed
 * 12-byte header. Parse checks the header and skips any repeated questions with DnsName::Skip. It
 * then walks each record's fixed fields and hands class IN records to ReadRecord, which reads the
 * type's data and then the owner name through DnsName::Read with a jump limit. Offsets are checked
 * against the message size before bytes are read, so a short or inconsistent message yields
 * nullopt.
 */
#include "discovery/DnsSdMessage.h"

#include <array>
#include <utility>

#include "net/DnsName.h"

namespace {

constexpr std::size_t kHeader = 12;
constexpr std::uint16_t kClassIn = 1;
// RFC 6762 5.4: the top bit of a question's class asks for a unicast answer;
// in a record it is the cache-flush bit.
constexpr std::uint16_t kTopBit = 0x8000;

// Big-endian; every caller has already checked that both bytes lie inside m.
std::uint16_t Read16(std::span<const std::uint8_t> m, std::size_t at) {
  return static_cast<std::uint16_t>(m[at] << 8 | m[at + 1]);
}

void Put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

// name in wire form, uncompressed; nullopt when it cannot be written.
std::optional<std::vector<std::uint8_t>> WireName(std::string_view name) {
  // Each label is written as a length byte and then its bytes, with a zero byte at the end. For
  // example, "_http._tcp.local" becomes 5 _http 4 _tcp 5 local 0, which is 18 bytes. A trailing
  // dot ends the loop without an empty label, so "local." is accepted, but a leading or doubled
  // dot is rejected.
  std::vector<std::uint8_t> wire;
  while (!name.empty()) {
    const std::size_t dot = name.find('.');
    const std::string_view label = name.substr(0, dot);
    if (label.empty() || label.size() > 63) return std::nullopt;
    wire.push_back(static_cast<std::uint8_t>(label.size()));
    wire.insert(wire.end(), label.begin(), label.end());
    name = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  }
  wire.push_back(0);
  // A size of 1 means the input was empty and only the root byte was written, which this side
  // never sends as a question.
  if (wire.size() == 1 || wire.size() > DnsName::kMaxWire) return std::nullopt;
  return wire;
}

// The record whose name's own bytes lie at [at, nameEnd) and whose data at
// [data, data + length); nullopt for one this side does not use or cannot read.
std::optional<DnsSdMessage::Record> ReadRecord(std::span<const std::uint8_t> m, std::size_t at, std::size_t nameEnd,
                                               std::uint16_t type, std::size_t data, std::size_t length) {
  DnsSdMessage::Record record;
  record.type = type;
  const std::size_t end = data + length;
  // The type's data is read before the owner name, so records of unused types return before any
  // name is decoded.
  switch (type) {
    case DnsSdMessage::kTypePtr: {
      auto target = DnsName::Read(m, data, end, DnsSdMessage::kMaxJumps);
      if (!target) return std::nullopt;
      record.target = std::move(*target);
      break;
    }
    case DnsSdMessage::kTypeSrv: {
      if (length < 7) return std::nullopt;  // priority, weight, port and at least the root
      // The first four bytes, priority and weight, are skipped; only the port is kept.
      record.port = Read16(m, data + 4);
      auto target = DnsName::Read(m, data + 6, end, DnsSdMessage::kMaxJumps);
      if (!target) return std::nullopt;
      record.target = std::move(*target);
      break;
    }
    case DnsSdMessage::kTypeTxt:
      // Each string is a length byte followed by that many bytes. A string that runs past the
      // record's data drops the whole record. Empty strings, and those beyond kMaxTexts, are
      // stepped over but still checked.
      for (std::size_t p = data; p < end;) {
        const std::size_t size = m[p];
        if (p + 1 + size > end) return std::nullopt;
        if (size > 0 && record.texts.size() < DnsSdMessage::kMaxTexts)
          record.texts.emplace_back(reinterpret_cast<const char*>(m.data() + p + 1), size);
        p += 1 + size;
      }
      break;
    case DnsSdMessage::kTypeA:
      if (length != 4) return std::nullopt;
      record.a = Ipv4Address(m[data], m[data + 1], m[data + 2], m[data + 3]);
      break;
    case DnsSdMessage::kTypeAaaa: {
      if (length != Ipv6Address::kSize) return std::nullopt;
      std::array<std::uint8_t, Ipv6Address::kSize> bytes{};
      for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = m[data + i];
      record.aaaa = Ipv6Address(bytes);
      break;
    }
    default:
      return std::nullopt;
  }
  auto name = DnsName::Read(m, at, nameEnd, DnsSdMessage::kMaxJumps);
  if (!name) return std::nullopt;
  record.name = std::move(*name);
  return record;
}

}  // namespace

std::vector<std::uint8_t> DnsSdMessage::Query(std::span<const std::string_view> ptrNames) {
  std::vector<std::vector<std::uint8_t>> names;
  for (const std::string_view name : ptrNames) {
    // The question count is a 16-bit header field, so names beyond 0xFFFF are not written.
    if (names.size() == 0xFFFF) break;
    if (auto wire = WireName(name)) names.push_back(std::move(*wire));
  }
  std::vector<std::uint8_t> query;
  Put16(query, 0);  // ID: RFC 6762 18.1
  Put16(query, 0);  // a standard query
  // Question count, followed by zero answer, authority and additional counts.
  Put16(query, static_cast<std::uint16_t>(names.size()));
  Put16(query, 0);
  Put16(query, 0);
  Put16(query, 0);
  for (const auto& name : names) {
    query.insert(query.end(), name.begin(), name.end());
    Put16(query, kTypePtr);
    Put16(query, kClassIn | kTopBit);
  }
  return query;
}

std::optional<std::vector<DnsSdMessage::Record>> DnsSdMessage::Parse(std::span<const std::uint8_t> m) {
  if (m.size() < kHeader) return std::nullopt;
  // A response, opcode 0 (RFC 6762 18.3), and no error code (18.11).
  if ((m[2] & 0x80) == 0 || (m[2] & 0x78) != 0 || (m[3] & 0x0F) != 0) return std::nullopt;
  const std::size_t questions = Read16(m, 4);
  // The counts are summed in size_t so that three counts near 0xFFFF do not wrap.
  const std::size_t records = std::size_t{Read16(m, 6)} + Read16(m, 8) + Read16(m, 10);
  std::size_t at = kHeader;
  // A response to a query from a port other than 5353 repeats its questions (6.7).
  for (std::size_t i = 0; i < questions; ++i) {
    // A question is a name followed by a two-byte type and a two-byte class.
    const auto end = DnsName::Skip(m, at);
    if (!end || *end + 4 > m.size()) return std::nullopt;
    at = *end + 4;
  }
  std::vector<Record> kept;
  // Once kMaxRecords are kept, the walk stops, so later records are neither read nor
  // bounds-checked.
  for (std::size_t i = 0; i < records && kept.size() < kMaxRecords; ++i) {
    const auto end = DnsName::Skip(m, at);
    // After the name come ten fixed bytes: type, class, a four-byte TTL and a two-byte data
    // length.
    if (!end || *end + 10 > m.size()) return std::nullopt;
    const std::uint16_t type = Read16(m, *end);
    // The cache-flush bit is masked off so that a flushed IN record still counts as class IN.
    const std::uint16_t klass = Read16(m, *end + 2) & static_cast<std::uint16_t>(~kTopBit);
    const std::size_t length = Read16(m, *end + 8);
    const std::size_t data = *end + 10;
    if (data + length > m.size()) return std::nullopt;
    if (klass == kClassIn) {
      // A record that ReadRecord rejects is dropped, but its length was already checked, so the
      // walk continues with the next record.
      if (auto record = ReadRecord(m, at, *end, type, data, length)) kept.push_back(std::move(*record));
    }
    at = data + length;
  }
  return kept;
}
