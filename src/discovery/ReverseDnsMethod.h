#pragma once

#include <QObject>
#include <cstddef>
#include <set>
#include <string>

#include "discovery/DiscoveryMethod.h"
#include "discovery/ReverseNameLookups.h"

// The reverse DNS (PTR) name of each device's address, through the system's
// resolver (DNSQuerycl) on a few threads of its own, since a look-up blocks.
class ReverseDnsMethod : public QObject, public DiscoveryMethod {
 public:
  // lookup empty: DNSQuerycl().QueryPTR. Called on the look-up threads.
  ReverseDnsMethod(ReverseNameLookups::Lookup lookup, std::size_t threads, QObject* parent = nullptr);

  std::string_view Name() const override { return "reverse DNS"; }
  std::span<const DeviceField> Tells() const override;
  std::string Unavailable(const DiscoveryPlan& /*plan*/) const override { return {}; }
  void Start(const DiscoveryPlan& plan, DiscoverySink& sink) override;
  void Ask(const std::string& address) override;
  bool Busy() const override { return !naming_.empty(); }
  void Stop() override;

 private:
  void Named(const std::string& address, const std::string& name);

  DiscoverySink* sink_ = nullptr;
  unsigned generation_ = 0;
  std::set<std::string> asked_;
  std::set<std::string> naming_;
  ReverseNameLookups lookups_;
};
