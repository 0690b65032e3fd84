#pragma once

#include <cstdint>
#include <string>

#include "helper/ArpSweep.h"
#include "link/ArpHelperProtocol.h"
#include "link/ArpSocket.h"

// The helper's sweep of a range (--range): every target asked once, in a
// shuffled order so that no /24 of the range gets a burst, at most the rate in
// any one second (FramePacer: whatever is due is sent when it wakes, it never
// sleeps per frame), the replies read in between, and every target heard
// until wait after the last request. This computer's own addresses (every
// Ethernet adapter's) are never asked on the cable (they count as asked). Writes ArpHelperProtocol's reply
// lines, each (target, MAC) pair once within the protocol's bounds, and
// "asked N" at most every kProgressMs and once all are asked. Per target it
// keeps a bit (asked or not) and its place in the order: a /16 costs well
// under a megabyte. Single-threaded.
class RangeArpSweep {
 public:
  // arguments.range must be set; seed 0 draws the order's seed from the system.
  RangeArpSweep(const ArpSocket& socket, const ArpHelperProtocol::Arguments& arguments, int out, std::uint64_t seed = 0)
      : socket_(socket), arguments_(arguments), out_(out), seed_(seed) {}

  // As ArpSweep::Run: returns once the last hearing has closed, at once when
  // out is gone (nothing is sent after), when the adapter went down or away
  // (kLinkLost) or on another failure (kFailed, one line in error).
  ArpSweep::Result Run(std::string& error);

 private:
  const ArpSocket& socket_;
  const ArpHelperProtocol::Arguments& arguments_;
  int out_;
  std::uint64_t seed_;
};
