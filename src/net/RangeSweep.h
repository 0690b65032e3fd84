#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/Ipv4Address.h"
#include "base/Ipv4RangeList.h"
#include "base/MacAddress.h"

// One sweep of a range beyond one /24, running on its engine's own threads:
// every target asked once, in a shuffled order, at most rate frames in any
// one second (FramePacer), and heard until waitMs after the last was asked.
// Three engines: ARP through the process's own packet socket
// (PacketArpEngine::SweepRange), ARP through the capability helper
// (HelperArpEngine::SweepRange), and ping through one ICMP socket
// (EchoRangeSweep). The kernel's neighbour resolution has none: it asks one
// address per thread.
class RangeSweep {
 public:
  struct Plan {
    std::string adapter;  // the system name of the adapter to ask on
    Ipv4RangeList targets;
    int rate = 500;    // frames a second (FramePacer's bounds)
    int waitMs = 400;  // how long the last target is heard after it was asked
    // This computer's own addresses: never asked on the cable, counted as asked.
    std::vector<Ipv4Address> skip;
    std::uint64_t seed = 0;  // of the shuffled order; 0: a random one
  };
  // Called on the engine's threads, never after finished, never from the
  // constructor or Stop. answered: a device (or for ping, an address with the
  // MACs its neighbour entry names: none beyond a router) answered at one of
  // the targets; each MAC of an address once, at most ArpEngine::kMaxMacs.
  // asked: the targets asked so far, growing, a few times a second at most.
  // finished: exactly once, when the last answer window has closed or after
  // Stop; problem empty when all went well, else one line (the helper ended
  // early, the adapter went down...); notAsked the targets never asked,
  // error the errno behind them (0 for none).
  struct Events {
    std::function<void(Ipv4Address address, std::vector<MacAddress> macs)> answered;
    std::function<void(std::size_t asked)> asked;
    std::function<void(std::string problem, std::size_t notAsked, int error)> finished;
  };

  // Stops (as Stop) and waits for the engine's threads: no event comes once
  // it has returned.
  virtual ~RangeSweep() = default;
  // Stops sending at once and lets finished come soon; any thread.
  virtual void Stop() = 0;
};
