#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/MacAddress.h"

// The few rtnetlink messages the neighbour lookup exchanges with the kernel,
// built and read as bytes so that they can be checked without a kernel. IPv4
// addresses are raw numbers in network byte order, as the messages carry them.
class RtnlMessages {
 public:
  struct Route {
    int error = 0;            // the kernel's negative errno, 0 when a route came back
    std::uint8_t type = 0;    // RTN_UNICAST, RTN_LOCAL, RTN_UNREACHABLE, ...
    bool viaGateway = false;  // off-link: the kernel would resolve the gateway, not the target
    int outputInterface = 0;
  };

  // NDA_CACHEINFO: how long ago the kernel last confirmed, used and updated
  // the entry, in clock ticks of USER_HZ (sysconf(_SC_CLK_TCK)), rounded down.
  struct CacheAges {
    std::uint32_t confirmed = 0;
    std::uint32_t used = 0;
    std::uint32_t updated = 0;
  };

  struct Neighbour {
    int interfaceIndex = 0;
    std::uint16_t state = 0;                // NUD_*
    std::uint32_t address = 0;              // network byte order
    std::optional<MacAddress> linkAddress;  // only a 6-byte hardware address
    bool removed = false;                   // RTM_DELNEIGH
    std::optional<CacheAges> ages;
  };

  // Valid states that hold a usable link-layer address (REACHABLE, STALE,
  // DELAY, PROBE, PERMANENT).
  static bool HasUsableAddress(const Neighbour& n);

  static std::vector<std::uint8_t> RouteRequest(std::uint32_t destination, std::uint32_t sequence);
  static std::vector<std::uint8_t> NeighbourRequest(std::uint32_t destination, int interfaceIndex,
                                                    std::uint32_t sequence);

  // The kernel's answer to RouteRequest with this sequence number; nullopt when
  // the bytes hold no such answer.
  static std::optional<Route> ParseRouteAnswer(std::span<const std::uint8_t> bytes, std::uint32_t sequence);

  // The answer to NeighbourRequest: the entry, or the kernel's error in `error`.
  struct NeighbourAnswer {
    int error = 0;
    std::optional<Neighbour> entry;
  };
  static std::optional<NeighbourAnswer> ParseNeighbourAnswer(std::span<const std::uint8_t> bytes,
                                                             std::uint32_t sequence);

  // Every IPv4 neighbour message in the bytes (answers or group notifications).
  static std::vector<Neighbour> ParseNeighbours(std::span<const std::uint8_t> bytes);
};
