#pragma once

#include <string>

#include "base/Ipv4RangeList.h"

// What a sweep is about to ask, as the ways of learning about devices need to
// know it: where to send from, and which addresses the sweep itself covers.
struct DiscoveryPlan {
  std::string adapter;  // the chosen adapter's system name; empty: none chosen
  std::string first;    // the sweep's first target, dotted
  long count = 0;       // the sweep's targets, within first's /24
  // The sweep's targets whatever their form (first and count above only for
  // one /24 run): only these addresses' identities are told, beyond what a
  // discovery run finds.
  Ipv4RangeList targets;
  // An ARP sweep hears devices on the cable, including ones off the adapter's
  // own networks; a ping sweep only devices the routing table reaches.
  bool arpSweep = false;
  // A discovery run: every way of finding devices on the cable, whatever
  // their subnet (the IPv6 echo to all nodes, listening, the factory
  // addresses), not only the identity of the sweep's own targets. The run
  // lasts at least listenMs.
  bool discover = false;
  int listenMs = 5000;
};
