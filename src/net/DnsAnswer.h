#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

// Reads a DNS answer message as the resolver library hands it back.
class DnsAnswer {
 public:
  // The address of the first A record (class IN) of the answer section, in
  // network byte order. An answer that starts with a CNAME chain gives the
  // address its A record carries, never the alias name's bytes read as one.
  static std::optional<std::uint32_t> FirstA(std::span<const std::uint8_t> message);
  // The name of the first PTR record (class IN) of the answer section, dotted,
  // its compression pointers followed with bounds (no loop, no jump out of the
  // message). The bytes are as the server sent them: clean them before
  // showing.
  static std::optional<std::string> FirstPtr(std::span<const std::uint8_t> message);
};
