#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "discovery/HttpIdentityFetch.h"
#include "discovery/IdentityProbe.h"
#include "discovery/ReverseNameLookups.h"
#include "discovery/WsDiscoveryClient.h"

// Asks the devices of a sweep what they are, on the network: one WS-Discovery
// Probe per sweep on the chosen adapter, a GET of "/" on ports 80 and 443 of
// each device (no certificate check: factory devices have self-signed ones),
// and a reverse DNS look-up through DNSQuerycl. Sockets are asynchronous on
// the controller's thread; the DNS look-ups run on a few threads of its own.
// Concurrency, bytes kept and time are bounded per device and per sweep.
class NetworkIdentityProbe : public QObject, public IdentityProbe {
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
  explicit NetworkIdentityProbe(Options options, QObject* parent = nullptr);
  ~NetworkIdentityProbe() override;

  void BeginSweep(const DiscoveryPlan& plan, Learnt learnt, Done done) override;
  void Ask(const std::string& address) override;
  void SweepAnswered() override;
  bool Busy() const override;
  void Abandon() override;

  // Connections open now (for tests of the bound).
  std::size_t OpenConnections() const { return running_.size(); }
  // The MessageID of the last sweep's Probe; empty when none was sent.
  const std::string& ProbeMessageId() const { return messageId_; }

 private:
  struct Device {
    bool asked = false;
    bool matched = false;
    DeviceIdentity onvif;  // name, model, location, endpoint
    std::string title80, title443, server80, server443, dns;
    DeviceIdentity reported;
  };
  struct Fetch {
    std::string address;
    bool https = false;
  };

  void Reset();
  void Pump();
  void Matched(const std::string& address, const ProbeMatches::Match& match);
  void Fetched(unsigned generation, unsigned id, const Fetch& fetch, const HttpIdentityFetch::Result& result);
  void Named(const std::string& address, const std::string& name);
  // Tells learnt_ when what is known of address changed. The callback may
  // begin another sweep or abandon this one: callers check generation_ after.
  void Report(const std::string& address);
  void FinishIfIdle();
  void Finish();

  Options options_;
  // Whether TLS can be spoken at all: without a backend port 443 is not asked.
  bool tls_ = false;
  Learnt learnt_;
  Done done_;
  bool busy_ = false;
  bool answered_ = false;
  // An ARP sweep's adapter: a device it found off the adapter's networks was
  // heard on the cable, but a connection to its address would follow the
  // routing table to whatever machine holds that address elsewhere.
  std::string arpAdapter_;
  unsigned generation_ = 0;
  unsigned nextFetch_ = 0;
  std::size_t matchedAddresses_ = 0;
  std::string messageId_;
  std::map<std::string, Device> devices_;
  std::deque<Fetch> waiting_;
  std::map<unsigned, HttpIdentityFetch*> running_;
  std::set<std::string> naming_;
  WsDiscoveryClient discovery_;
  ReverseNameLookups lookups_;
  QTimer deadline_;
};
