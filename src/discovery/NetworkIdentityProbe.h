#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "discovery/DiscoveryRun.h"
#include "discovery/LinkListeningMethod.h"
#include "discovery/MdnsMethod.h"
#include "discovery/ReverseNameLookups.h"
#include "discovery/SsdpMethod.h"
#include "discovery/WebPageMethod.h"
#include "discovery/WsDiscoveryMethod.h"

// What devices say about themselves, asked on the network: the WS-Discovery
// Probe, the SSDP search (with the description each UPnP device points to)
// and the multicast DNS queries of each sweep, each device's web page on ports
// 80 and 443, its reverse DNS name, and in a discovery run what the link
// carries (listening). The real identity probe of the window and vantrel-scan;
// Options point it at servers of a test's own.
class NetworkIdentityProbe : public DiscoveryRun {
 public:
  struct Options {
    WsDiscoveryMethod::Options discovery;
    SsdpMethod::Options ssdp;
    MdnsMethod::Options mdns;
    WebPageMethod::Options pages;
    LinkListeningMethod::Options listening;
    // The PTR name of an address; empty: DNSQuerycl().QueryPTR. Called on the
    // look-up threads.
    ReverseNameLookups::Lookup reverseName;
    std::size_t lookupThreads = 4;
    DiscoveryRun::Options run;
  };

  explicit NetworkIdentityProbe(QObject* parent = nullptr);
  explicit NetworkIdentityProbe(const Options& options, QObject* parent = nullptr);

  // Connections open now (for tests of the bound).
  std::size_t OpenConnections() const;
  // The MessageID of the last sweep's Probe; empty when none was sent.
  const std::string& ProbeMessageId() const;

 private:
  const WsDiscoveryMethod* discovery_ = nullptr;
  const WebPageMethod* pages_ = nullptr;
};
