#pragma once

#include "scan/ScanProbe.h"

// The real probes: each call builds its own Pingcl or kwIPcl, uses it for the
// one target and destroys it, so no two workers share anything.
class NetworkScanProbe : public ScanProbe {
 public:
  bool Ping(const char* target, MacList& macs, int& error) override;
  bool Arp(const char* target, MacList& macs, int& error) override;
  int PingAvailability() override;
  // An ARP look-up may wait a minute for the kernel to re-check an entry.
  void Abandon(bool abandon) override;
};
