#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "base/Ipv4Address.h"
#include "link/LinkAdapter.h"
#include "scan/ScanProbe.h"

class ArpEngine;
class RangeSweep;

// The real probes: each call builds its own Pingcl or kwIPcl, uses it for the
// one target and destroys it, so no two workers share anything but the
// link-layer engine a sweep opens (which hears every device at an address).
class NetworkScanProbe : public ScanProbe {
 public:
  NetworkScanProbe();
  ~NetworkScanProbe() override;

  bool Ping(const char* target, MacList& macs, int& error) override;
  bool Arp(const char* target, MacList& macs, int& error) override;
  int PingAvailability() override;
  // Refuses, naming the adapter, a sweep on an adapter that is down, has no
  // link or (for ping) no IPv4 address: every echo or request would fail to
  // leave, and the sweep would read as "nothing answered".
  std::string BeginSweep(const SweepPlan& plan) override;
  // Also ends a range sweep still held (it has finished, or is stopped).
  std::string EndSweep() override;
  // Refuses as BeginSweep does; asks by ARP through ArpEngine::SweepRange
  // (own packet socket, else the helper, else refused with the way out) or
  // by ping through EchoRangeSweep, never on this computer's own addresses.
  // The sweep is kept until EndSweep or the next BeginRange, on the
  // controller's thread, never ended from inside its own events.
  std::string BeginRange(const RangePlan& plan, RangeSink& sink) override;
  void StopRange() override;
  std::string Describe(const std::string& adapter) const override;
  // An ARP look-up may wait a minute for the kernel to re-check an entry.
  void Abandon(bool abandon) override;

 private:
  // A copy for one question: the engine lives until the last asker lets go.
  // The engine for a question about target; nullptr for this computer's own
  // addresses and when no engine is open.
  std::shared_ptr<ArpEngine> Engine(const char* target);
  // The engine, only when target lies on one of its adapter's networks: a
  // host that answers a ping from elsewhere is beyond a router, and asking
  // the cable for it would only cost the whole hearing.
  std::shared_ptr<ArpEngine> EngineOnLink(const char* target);
  bool AskEngine(ArpEngine& engine, const char* target, MacList& macs, int& error);

  std::unique_ptr<RangeSweep> range_;  // the controller's thread only
  std::mutex mutex_;
  std::shared_ptr<ArpEngine> engine_;  // guarded by mutex_; set between BeginSweep and EndSweep
  LinkAdapter adapter_;                // guarded by mutex_; the adapter engine_ asks on
  // Guarded by mutex_: this computer's own addresses, which no other machine
  // answers for on the cable; the kernel names their MAC at once.
  std::vector<Ipv4Address> ownAddresses_;
};
