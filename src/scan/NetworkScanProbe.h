#pragma once

#include <memory>
#include <mutex>

#include "scan/ScanProbe.h"

class ArpEngine;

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
  std::string BeginSweep(const SweepPlan& plan) override;
  std::string EndSweep() override;
  std::string Describe(const std::string& adapter) const override;
  // An ARP look-up may wait a minute for the kernel to re-check an entry.
  void Abandon(bool abandon) override;

 private:
  // A copy for one question: the engine lives until the last asker lets go.
  std::shared_ptr<ArpEngine> Engine();
  bool AskEngine(ArpEngine& engine, const char* target, MacList& macs, int& error);

  std::mutex mutex_;
  std::shared_ptr<ArpEngine> engine_;  // guarded by mutex_; set between BeginSweep and EndSweep
};
