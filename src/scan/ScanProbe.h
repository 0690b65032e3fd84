#pragma once

#include <string>
#include <vector>

// How a worker reaches the network. Called on worker threads, up to 254 at once:
// an implementation keeps no shared mutable state beyond what one sweep needs
// (the link-layer engine opened by BeginSweep) and builds its probe objects per
// call. Each call blocks for at most one probe (the echo timeout, plus the ARP
// wait or the system's own neighbour resolution time).
//
// error receives the errno of a local failure that kept the probe from asking
// (no socket, EMFILE, the ARP helper gone, no way out: the adapter down or
// its address gone, ENETUNREACH, ENETDOWN, EADDRNOTAVAIL...); it is left 0
// when the probe asked, answered or not.
class ScanProbe {
 public:
  // MAC texts ("00:1A:2B:3C:4D:5E"), one per device that answered at the
  // address: two devices sharing a factory address give two.
  using MacList = std::vector<std::string>;

  // What a sweep is about to do; handed to BeginSweep on the controller's thread.
  struct SweepPlan {
    unsigned char method = 1;  // 1 ping, 2 ARP
    std::string adapter;       // the chosen adapter's system name; empty: none chosen
    std::string first;         // the first target, dotted
    long count = 0;            // targets, within first's /24 (wrapping from .255 to .0)
    int paceMs = 10;           // between worker starts
  };

  virtual ~ScanProbe() = default;
  // One echo; when answered, the MAC address(es) at the target (none for a
  // device beyond a router). True when the target answered; error may then
  // still be set when the MAC lookup could not be made.
  virtual bool Ping(const char* target, MacList& macs, int& error) = 0;
  // One ARP question. True when at least one hardware address answered.
  virtual bool Arp(const char* target, MacList& macs, int& error) = 0;
  // Asked once before a ping sweep, on the controller's thread: 0 when an echo
  // can be sent at all (an ICMP socket can be opened), else the errno why not.
  virtual int PingAvailability() { return 0; }
  // Before the first worker of a sweep (after PingAvailability), on the
  // controller's thread: readies what the sweep needs. Empty when the sweep
  // may go on; otherwise the text that refuses it (nothing is probed then).
  virtual std::string BeginSweep(const SweepPlan& /*plan*/) { return {}; }
  // After the last answer of a sweep was handled, on the controller's thread:
  // releases what BeginSweep readied. Empty, or one line telling what went
  // wrong during the sweep that the answers themselves cannot show (the ARP
  // helper ended early...).
  virtual std::string EndSweep() { return {}; }
  // One line saying how ARP questions are asked on adapter (the packet socket,
  // the capability helper or the kernel), for vantrel-scan -v and the About box.
  virtual std::string Describe(const std::string& /*adapter*/) const { return {}; }
  // Called on the controller's thread when the controller closes: with true,
  // the answers of probes still running can no longer be filed, so they should
  // give up soon; with false, once no worker is left, probes wait as usual
  // again. Probes that end within a second or two may ignore it.
  virtual void Abandon(bool /*abandon*/) {}
};
