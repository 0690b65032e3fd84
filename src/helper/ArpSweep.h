#pragma once

#include <string>

#include "helper/ArpHelperArguments.h"
#include "link/ArpSocket.h"

// The helper's one job: ask for each target on the socket and write what it
// hears to out, one line per finding, each written (and so flushed) whole:
//   reply A.B.C.D 00:1A:2B:3C:4D:5E   a device answered for an asked target
//   done A.B.C.D                      that target's window has closed
// Target k is asked at start + k × pace against the clock, again after wait
// when nothing answered, and heard until its first request + 2 × wait, so a
// second device at the same address is heard too. Single-threaded.
class ArpSweep {
 public:
  enum Result { kDone = 0, kFailed = 1, kOutputClosed = 4 };

  ArpSweep(const ArpSocket& socket, const ArpHelperArguments& arguments, int out)
      : socket_(socket), arguments_(arguments), out_(out) {}

  // Returns when every window has closed, when out is gone (EPIPE: nobody
  // reads any more) or on a send or receive failure (one line in error).
  Result Run(std::string& error);

  // Each target keeps at most this many distinct MACs, as many as the engine
  // that reads us keeps; beyond that a flood of forged answers is not worth
  // the memory.
  static constexpr std::size_t kMaxMacsPerTarget = 64;

 private:
  bool WriteLine(const std::string& line);

  const ArpSocket& socket_;
  const ArpHelperArguments& arguments_;
  int out_;
};
