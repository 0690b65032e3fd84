#pragma once

#include <cstddef>

// How a worker reaches the network. Called on worker threads, up to 254 at once:
// an implementation keeps no shared mutable state and builds its probe objects
// per call. Each call blocks for at most one probe (the echo timeout, or the
// system's own neighbour resolution time).
//
// error receives the errno of a local failure that kept the probe from asking
// (no socket, EMFILE...); it is left 0 when the probe asked, answered or not.
class ScanProbe {
 public:
  static constexpr std::size_t kMacSize = 32;

  virtual ~ScanProbe() = default;
  // One echo; when answered, the MAC address if the neighbour table can give it
  // (empty for a device beyond a router). True when the target answered; error
  // may then still be set when the MAC lookup could not be made.
  virtual bool Ping(const char* target, char (&mac)[kMacSize], int& error) = 0;
  // One neighbour lookup. True when a hardware address was stored in mac.
  virtual bool Arp(const char* target, char (&mac)[kMacSize], int& error) = 0;
  // Asked once before a ping sweep, on the controller's thread: 0 when an echo
  // can be sent at all (an ICMP socket can be opened), else the errno why not.
  virtual int PingAvailability() { return 0; }
  // Called on the controller's thread when the controller closes: with true,
  // the answers of probes still running can no longer be filed, so they should
  // give up soon; with false, once no worker is left, probes wait as usual
  // again. Probes that end within a second or two may ignore it.
  virtual void Abandon(bool /*abandon*/) {}
};
