#pragma once

#include <QObject>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "discovery/DeviceIdentity.h"
#include "discovery/DiscoveryMethod.h"
#include "discovery/LinkLocalAddress.h"
#include "discovery/WsDiscoveryClient.h"

// WS-Discovery: one Probe per sweep on the chosen adapter, over IPv4 and over
// IPv6 link-local (WsDiscoveryClient), and what each ProbeMatch says: the
// ONVIF name, hardware and location scopes and the endpoint. A match belongs
// to the address it came from; one that came over IPv6 takes the first IPv4
// address of its XAddrs, the device's own word for its own address. Each
// device is found once per sweep, when listening ends, with every address it
// answered from (its endpoint ties its IPv4 and IPv6 answers together).
class WsDiscoveryMethod : public QObject, public DiscoveryMethod {
 public:
  struct Options {
    std::string destination = "239.255.255.250";
    quint16 port = 3702;
    std::string destination6 = "ff02::c";
    quint16 port6 = 3702;
    // The address the Probe leaves from, for the sweep's adapter and first
    // target; empty for none. Empty function: the adapter's own address on
    // the target's network (LinkAdapter), else its first.
    std::function<std::string(const std::string& adapter, const std::string& first)> sourceAddress;
    // The adapter's IPv6 link-local address and index; nothing for none.
    // Empty function: LinkLocalAddress::Find.
    std::function<std::optional<LinkLocalAddress>(const std::string& adapter)> linkLocal;
    std::chrono::milliseconds repeatAfter{100};
    std::chrono::milliseconds listenFor{600};
    std::size_t maxMatchedAddresses = 256;  // per sweep, of either family
  };

  explicit WsDiscoveryMethod(Options options, QObject* parent = nullptr);

  std::string_view Name() const override { return "WS-Discovery"; }
  std::span<const DeviceField> Tells() const override;
  std::string Unavailable(const DiscoveryPlan& plan) const override;
  void Start(const DiscoveryPlan& plan, DiscoverySink& sink) override;
  void Ask(const std::string& /*address*/) override {}
  bool Busy() const override { return client_.Listening(); }
  void Stop() override;

  // The MessageID of the last sweep's Probe; empty when none was sent.
  const std::string& ProbeMessageId() const { return messageId_; }

 private:
  // A device as its answers over both families tell it.
  struct Device {
    std::string endpoint;
    std::string ipv4;       // heard from
    std::string ipv6;       // heard from
    std::string xaddrIpv4;  // the first IPv4 address its XAddrs give
    DeviceIdentity facts;
  };

  void Matched(const std::string& address, const ProbeMatches::Match& match);
  void Finished(unsigned generation);

  Options options_;
  DiscoverySink* sink_ = nullptr;
  unsigned generation_ = 0;
  std::string messageId_;
  std::set<std::string> matched_;
  std::vector<Device> devices_;
  WsDiscoveryClient client_;
};
