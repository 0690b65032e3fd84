#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "base/Ipv4Address.h"
#include "base/MacAddress.h"

// The hardware address of an on-link IPv4 neighbour, found the way the kernel
// finds it: a route lookup decides whether the target is on a directly
// connected network at all (a gateway means no: fail at once); then the
// neighbour table. Without an entry, one UDP datagram to the target's discard
// port starts the kernel's ARP, and the neighbour table's notifications tell
// when it resolved or failed, so the wait is bounded by the kernel's own
// resolution time (mcast_solicit x retrans_time of the interface). When the
// target must answer during the call, a cached entry counts only once the
// device answers the datagram (an ICMP error from the target itself) or the
// kernel confirms the entry anew; the wait for that is bounded by the time the
// kernel takes to re-check the entry (see Judge). Works without privileges.
// Called by Pingcl and kwIPcl on their worker's thread; every call opens and
// closes its own sockets.
class NeighbourResolver {
 public:
  // What counts as the target's answer. Cached: any valid entry of the
  // neighbour table (the caller already knows the target is there, e.g. it
  // has just answered an echo). Answered: the target must have answered
  // during this call; an entry left from earlier proves nothing.
  enum class Evidence { Cached, Answered };

  struct Resolution {
    std::optional<MacAddress> mac;
    // 0 when the question could be asked (answered or not); otherwise the
    // errno of the local failure that kept it from being asked (EMFILE...;
    // ENETUNREACH when no route leads to the target: its adapter is down or
    // has lost its address).
    int error = 0;
  };

  // For one of this computer's own addresses the adapter's own hardware
  // address is the answer.
  static Resolution Resolve(Ipv4Address target, Evidence evidence);

  // Makes every Resolve still waiting, and every later one, give up within a
  // fraction of a second without an answer; false lets them wait again. The
  // closing sweep calls it: an answer can no longer be filed, and a wait for
  // the kernel's re-check of an entry can last a minute, far longer than a
  // closing program should keep threads alive. Any thread may call it.
  static void AbandonWaits(bool abandon);

  // The neighbour settings of one interface (net.ipv4.neigh.IF.*), the kernel's
  // defaults unless read.
  struct KernelTimers {
    std::chrono::milliseconds baseReachable{30000};
    std::chrono::milliseconds delayFirstProbe{5000};
    std::chrono::milliseconds retransmit{1000};
    long unicastProbes = 3;
    long multicastProbes = 3;
    long multicastReprobes = 0;
    long applicationProbes = 0;
  };

  // What one entry of the neighbour table means when the target must answer
  // during the call: either the kernel confirmed the entry after the call began
  // (answered), or how long to wait at most for the device's own answer or for
  // the kernel to confirm or fail the entry. With keepInUse the entry holds an
  // address the kernel only re-checks while it is being used, so the wait goes
  // on sending it traffic.
  struct Verdict {
    bool answered = false;
    bool keepInUse = false;
    std::chrono::milliseconds wait{0};
  };
  // state: the entry's NUD_* bits, 0 when there is none; confirmedAgo: how long
  // before it was read the kernel last confirmed it, when known; sinceStart:
  // how long after the call began it was read.
  static Verdict Judge(std::uint16_t state, std::optional<std::chrono::milliseconds> confirmedAgo,
                       std::chrono::milliseconds sinceStart, const KernelTimers& timers);
};
