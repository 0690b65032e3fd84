#pragma once

#include <string>
#include <string_view>

#include "link/ArpHelperProtocol.h"
#include "link/ArpSocket.h"

// The helper's one job: ask for each target on the socket and write what it
// hears to out, one line per finding (ArpHelperProtocol's reply and done
// lines), each written (and so flushed) whole. Target k is asked at start +
// k × pace against the clock, again after wait when nothing answered, and
// heard until its first request + 2 × wait, so a second device at the same
// address is heard too. Single-threaded.
class ArpSweep {
 public:
  enum Result {
    kDone = ArpHelperProtocol::kExitDone,
    kFailed = ArpHelperProtocol::kExitFailed,
    kOutputClosed = ArpHelperProtocol::kExitOutputGone,
    kLinkLost = ArpHelperProtocol::kExitLinkLost,
  };

  ArpSweep(const ArpSocket& socket, const ArpHelperProtocol::Arguments& arguments, int out)
      : socket_(socket), arguments_(arguments), out_(out) {}

  // Returns when every window has closed, when out is gone (nobody reads any
  // more: nothing more is sent, as out is checked before every request), when
  // the adapter went down or away (kLinkLost) or on another send or receive
  // failure (kFailed); one line in error for the last two.
  Result Run(std::string& error);

  // True when nobody can read what is written to fd any more: a pipe whose
  // reader has closed it, a socket whose peer has gone. Does not block.
  static bool OutputGone(int fd);
  // Writes line whole to fd (a line is never split by a signal); false when
  // it cannot (nobody reads any more).
  static bool WriteLine(int fd, std::string_view line);

 private:
  const ArpSocket& socket_;
  const ArpHelperProtocol::Arguments& arguments_;
  int out_;
};
