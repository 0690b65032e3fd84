#pragma once

#include <array>
#include <string>
#include <vector>

#include "discovery/DiscoveryMethod.h"
#include "discovery/DiscoverySink.h"

// A way of discovery of the test's own: it finds and tells what the test
// says, when the test says it, and records what it is asked. Header only: the
// support library stays below the discovery layer, and only the suites that
// link it include this.
class ScriptedDiscoveryMethod : public DiscoveryMethod {
 public:
  explicit ScriptedDiscoveryMethod(std::string name = "scripted") : name_(std::move(name)) {}

  std::string_view Name() const override { return name_; }
  std::span<const DeviceField> Tells() const override { return kTells; }
  std::string Unavailable(const DiscoveryPlan& /*plan*/) const override { return unavailable; }
  void Start(const DiscoveryPlan& plan, DiscoverySink& sink) override {
    plans.push_back(plan);
    sink_ = &sink;
    busy = busyAtStart;
    for (const DeviceSighting& device : findAtStart) Find(device);
  }
  void Ask(const std::string& address) override { asked.push_back(address); }
  bool Busy() const override { return busy; }
  void Stop() override {
    sink_ = nullptr;
    ++stops;
  }

  bool Running() const { return sink_ != nullptr; }
  void Find(const DeviceSighting& device) { sink_->Found(*this, device); }
  void Tell(const std::string& address, DeviceField field, const std::string& value) {
    DeviceIdentity facts;
    facts.Set(field, value);
    sink_->Told(*this, address, facts);
  }
  // Nothing outstanding any more.
  void Settle() {
    busy = false;
    sink_->Idle(*this);
  }

  std::string unavailable;  // what Unavailable says
  bool busyAtStart = true;
  std::vector<DeviceSighting> findAtStart;
  std::vector<DiscoveryPlan> plans;
  std::vector<std::string> asked;
  int stops = 0;
  bool busy = false;

 private:
  static constexpr std::array kTells{DeviceField::Name, DeviceField::Model};
  std::string name_;
  DiscoverySink* sink_ = nullptr;
};
