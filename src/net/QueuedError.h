#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// One error taken off a socket's error queue (IP_RECVERR): the start of the
// packet it is about, and the kernel's report of it with the address of
// whoever sent the error. Called on the socket owner's thread; never blocks.
struct QueuedError {
  struct Report {
    int error = 0;            // the errno it stands for
    std::uint8_t origin = 0;  // SO_EE_ORIGIN_LOCAL, SO_EE_ORIGIN_ICMP...
    std::uint8_t type = 0;    // the ICMP type and code, for an ICMP origin
    std::uint8_t code = 0;
    std::uint32_t offender = 0;  // network byte order; 0 when the report names nobody
  };

  std::vector<std::uint8_t> payload;  // at most the first 576 bytes
  std::optional<Report> report;

  // nullopt when the queue is empty (or the socket fails).
  static std::optional<QueuedError> Take(int fd);
  // What one message off the queue says: payload as received (cut to 576
  // bytes), control its ancillary data as the kernel filled it in, walked
  // with bounds whatever its headers claim.
  static QueuedError Read(std::span<const std::uint8_t> payload, std::span<const std::uint8_t> control);
};
