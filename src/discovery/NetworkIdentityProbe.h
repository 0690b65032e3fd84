#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "discovery/DiscoveryRun.h"
#include "discovery/HttpIdentityFetch.h"
#include "discovery/ReverseNameLookups.h"

class WebPageMethod;
class WsDiscoveryMethod;

// What devices say about themselves, asked on the network: the WS-Discovery
// Probe of each sweep, each device's web page on ports 80 and 443, and its
// reverse DNS name. The real identity probe of the window and vantrel-scan;
// Options point it at servers of a test's own.
class NetworkIdentityProbe : public DiscoveryRun {
 public:
  struct Options {
    std::string discoveryAddress = "239.255.255.250";
    quint16 discoveryPort = 3702;
    int httpPort = 80;
    int httpsPort = 443;
    // The PTR name of an address; empty: DNSQuerycl().QueryPTR. Called on the
    // look-up threads.
    ReverseNameLookups::Lookup reverseName;
    // The address the Probe leaves from, for the sweep's adapter and first
    // target; empty for none. Empty function: the adapter's own address on
    // the target's network (LinkAdapter), else its first.
    std::function<std::string(const std::string& adapter, const std::string& first)> sourceAddress;
    // Whether address lies on one of the adapter's own networks; nullopt when
    // the adapter cannot be read. Empty function: LinkAdapter's OnNetwork.
    std::function<std::optional<bool>(const std::string& adapter, const std::string& address)> onAdapterNetwork;
    std::size_t lookupThreads = 4;
    std::size_t maxConnections = 16;  // open at once across the sweep; the rest wait
    HttpIdentityFetch::Limits fetch;
    std::chrono::milliseconds repeatAfter{100};
    std::chrono::milliseconds listenFor{600};
    std::size_t maxMatchedAddresses = 256;  // per sweep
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
