#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/Ipv4Address.h"
#include "base/Ipv6Address.h"

// Multicast DNS as a DNS-SD browser speaks it (RFC 6762, RFC 6763): the query
// this side sends, and the records of the responses devices send back. A
// response is hostile until parsed: its counts, lengths and compression
// pointers are all checked against the message, and only a bounded number of
// records, and of texts per record, is kept.
class DnsSdMessage {
 public:
  static constexpr std::uint16_t kTypeA = 1;
  static constexpr std::uint16_t kTypePtr = 12;
  static constexpr std::uint16_t kTypeTxt = 16;
  static constexpr std::uint16_t kTypeAaaa = 28;
  static constexpr std::uint16_t kTypeSrv = 33;
  static constexpr std::size_t kMaxRecords = 64;  // per message; more are ignored
  static constexpr std::size_t kMaxTexts = 16;    // per TXT record; more are ignored
  static constexpr int kMaxJumps = 32;            // compression pointers followed per name

  // One record of a kind a browser uses: PTR, SRV, TXT, A or AAAA (class IN).
  struct Record {
    std::string name;  // its owner, dotted, as sent
    std::uint16_t type = 0;
    std::string target;              // PTR: the name it points to; SRV: the host
    std::uint16_t port = 0;          // SRV
    std::vector<std::string> texts;  // TXT: its strings, as sent ("key=value")
    std::optional<Ipv4Address> a;
    std::optional<Ipv6Address> aaaa;
    bool operator==(const Record&) const = default;
  };

  // One query (ID 0) with a PTR question (class IN, unicast response asked)
  // for each of ptrNames, dotted ("_http._tcp.local"). A name that cannot be
  // written (an empty label, a label over 63 bytes, over 255 bytes in all) is
  // left out.
  static std::vector<std::uint8_t> Query(std::span<const std::string_view> ptrNames);
  // The records of the answer, authority and additional sections of a
  // response (QR set, opcode 0, no error), in order, at most kMaxRecords.
  // nullopt for anything else, or when a section runs past the message's
  // end. A record whose name or data cannot be read within its own bounds is
  // skipped; records of other types and classes too.
  static std::optional<std::vector<Record>> Parse(std::span<const std::uint8_t> message);
};
