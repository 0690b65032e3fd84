#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

// A name inside a DNS message, compression pointers included (RFC 1035
// 4.1.4). Every byte of it came from whoever answered: each walk is bounded by
// the message, by the 255 bytes a name may take on the wire and by a number
// of jumps, and a pointer may only lead back to before the bytes read last, so
// a loop of pointers ends.
class DnsName {
 public:
  static constexpr std::size_t kMaxWire = 255;  // length bytes and the root's zero included

  // The offset just past the name that starts at `at`; nullopt when it runs
  // off the message. A compression pointer ends the name in place.
  static std::optional<std::size_t> Skip(std::span<const std::uint8_t> message, std::size_t at);
  // The dotted name at `at`, whose own bytes (up to its first compression
  // pointer) lie before `end`; nullopt for the root, a name too long, a label
  // type nobody sends or a pointer that leads anywhere but back. The bytes of
  // its labels are as sent (a label may hold a dot): clean them before showing.
  static std::optional<std::string> Read(std::span<const std::uint8_t> message, std::size_t at, std::size_t end,
                                         int maxJumps);
};
