#pragma once

#include <QObject>
#include <chrono>
#include <cstddef>
#include <functional>
#include <set>
#include <string>

#include "discovery/DiscoveryMethod.h"
#include "discovery/WsDiscoveryClient.h"

// WS-Discovery: one Probe per sweep on the chosen adapter (WsDiscoveryClient),
// and what each ProbeMatch says: the ONVIF name, hardware and location scopes
// and the endpoint. A match belongs to the address it came from.
class WsDiscoveryMethod : public QObject, public DiscoveryMethod {
 public:
  struct Options {
    std::string destination = "239.255.255.250";
    quint16 port = 3702;
    // The address the Probe leaves from, for the sweep's adapter and first
    // target; empty for none. Empty function: the adapter's own address on
    // the target's network (LinkAdapter), else its first.
    std::function<std::string(const std::string& adapter, const std::string& first)> sourceAddress;
    std::chrono::milliseconds repeatAfter{100};
    std::chrono::milliseconds listenFor{600};
    std::size_t maxMatchedAddresses = 256;  // per sweep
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
  void Matched(const std::string& address, const ProbeMatches::Match& match);

  Options options_;
  DiscoverySink* sink_ = nullptr;
  unsigned generation_ = 0;
  std::string messageId_;
  std::set<std::string> matched_;
  WsDiscoveryClient client_;
};
