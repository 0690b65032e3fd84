#pragma once

#include <string>

#include "link/ArpHelperProtocol.h"
#include "link/LinkListenProtocol.h"
#include "link/LinkListenSocket.h"

// The helper's listening mode: for the run's duration it writes one line per
// device the link carries word of (LinkListenProtocol's lines), and asks
// twice on its own: the all-nodes IPv6 echo (twice, a second apart) and the
// factory addresses. The factory probe asks each address and each of their
// /24s' inside senders with an ARP probe (sender 0.0.0.0); then, for the
// addresses nobody answered, asks again from that inside sender when nobody
// holds it (or from the adapter's own address on that network). At most
// LinkListenProtocol::kMaxFactoryFrames frames, every frame at least
// kFramePaceMs after the one before. Single-threaded.
class LinkListen {
 public:
  enum Result {
    kDone = ArpHelperProtocol::kExitDone,
    kFailed = ArpHelperProtocol::kExitFailed,
    kOutputClosed = ArpHelperProtocol::kExitOutputGone,
    kLinkLost = ArpHelperProtocol::kExitLinkLost,
  };

  LinkListen(const LinkListenSocket& socket, const LinkListenProtocol::Arguments& arguments, int out)
      : socket_(socket), arguments_(arguments), out_(out) {}

  // Returns once the run is over and "done" is written, when out is gone
  // (nothing is sent after), when the adapter went down or away (kLinkLost)
  // or on another failure (kFailed); one line in error for the last two.
  Result Run(std::string& error);

  // How many frames the factory probe sent in the last Run.
  int FactoryFrames() const { return factoryFrames_; }

 private:
  const LinkListenSocket& socket_;
  const LinkListenProtocol::Arguments& arguments_;
  int out_;
  int factoryFrames_ = 0;
};
