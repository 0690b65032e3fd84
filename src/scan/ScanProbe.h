#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/Ipv4Address.h"
#include "base/Ipv4RangeList.h"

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

  // A sweep of more addresses than one /24 run: asked by one engine at a
  // rate, in a shuffled order, without a worker per address.
  struct RangePlan {
    unsigned char method = 2;  // 1 ping, 2 ARP
    std::string adapter;       // the chosen adapter's system name; empty: none chosen
    Ipv4RangeList targets;
    int rate = 500;  // frames a second on the cable, never more in any one second
  };
  // What a range sweep tells, called on the engine's own threads (never
  // inside BeginRange); the controller brings it over to its thread.
  class RangeSink {
   public:
    virtual ~RangeSink() = default;
    // A device answered at address (one of the targets). Once per MAC heard
    // there, each once; macs empty for a ping answer with no MAC to be had
    // (beyond a router). Never after Finished.
    virtual void Answered(Ipv4Address address, MacList macs) = 0;
    // How many targets have been asked so far (growing; at most a few times a
    // second), counting those skipped (this computer's own addresses).
    virtual void Asked(std::size_t asked) = 0;
    // Once, when the last target's answer window has closed or the sweep was
    // stopped: empty when all went well, else one line on what went wrong
    // (the helper ended early, the adapter went down...), with notAsked the
    // targets never asked and error the errno behind it (0 for none).
    virtual void Finished(std::string problem, std::size_t notAsked, int error) = 0;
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
  // releases what BeginSweep readied, or the engine BeginRange started (its
  // Finished told). Empty, or one line telling what went wrong during the
  // sweep that the answers themselves cannot show (the ARP helper ended
  // early...).
  virtual std::string EndSweep() { return {}; }
  // A range sweep, on the controller's thread: starts asking plan's targets
  // on the engine's own threads and returns at once. Empty when it runs
  // (sink then hears Finished exactly once, and the probe keeps sink until
  // then); otherwise the one-line refusal, nothing was sent and sink hears
  // nothing (the kernel's neighbour resolution cannot sweep a range: it
  // names the way out).
  virtual std::string BeginRange(const RangePlan& /*plan*/, RangeSink& /*sink*/) {
    return "This computer cannot sweep a range beyond one /24.";
  }
  // Stops sending at once (the window closing, vantrel-scan interrupted), on
  // the controller's thread; Finished still comes, soon, with what was not
  // asked. Does nothing when no range sweep runs.
  virtual void StopRange() {}
  // One line saying how ARP questions are asked on adapter (the packet socket,
  // the capability helper or the kernel), for vantrel-scan -v and the About box.
  virtual std::string Describe(const std::string& /*adapter*/) const { return {}; }
  // Called on the controller's thread when the controller closes: with true,
  // the answers of probes still running can no longer be filed, so they should
  // give up soon; with false, once no worker is left, probes wait as usual
  // again. Probes that end within a second or two may ignore it.
  virtual void Abandon(bool /*abandon*/) {}
};
