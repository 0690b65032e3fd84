#include "discovery/WsDiscoveryMethod.h"

#include <array>
#include <optional>
#include <utility>

#include "base/Ipv4Address.h"
#include "base/UntrustedText.h"
#include "discovery/DiscoverySink.h"
#include "link/LinkAdapter.h"

namespace {

constexpr std::array kTells{DeviceField::Name, DeviceField::Model, DeviceField::Location, DeviceField::Onvif};

// The adapter's own address on the network of the sweep's first target, else
// its first address; empty when it has none.
std::string AdapterAddress(const std::string& adapter, const std::string& first) {
  std::string error;
  const std::optional<LinkAdapter> found = LinkAdapter::Find(adapter, error);
  if (!found || found->networks.empty()) return {};
  const Ipv4Address onTarget = found->SenderFor(Ipv4Address::Parse(first).value_or(Ipv4Address()));
  return (onTarget.IsZero() ? found->networks.front().address : onTarget).Text();
}

}  // namespace

WsDiscoveryMethod::WsDiscoveryMethod(Options options, QObject* parent) : QObject(parent), options_(std::move(options)) {
  if (!options_.sourceAddress) options_.sourceAddress = AdapterAddress;
}

std::span<const DeviceField> WsDiscoveryMethod::Tells() const { return kTells; }

std::string WsDiscoveryMethod::Unavailable(const DiscoveryPlan& plan) const {
  if (plan.adapter.empty()) return "no adapter chosen to send the Probe on";
  if (options_.sourceAddress(plan.adapter, plan.first).empty())
    return "the adapter " + plan.adapter + " has no IPv4 address to send the Probe from";
  return {};
}

void WsDiscoveryMethod::Start(const DiscoveryPlan& plan, DiscoverySink& sink) {
  Stop();
  messageId_.clear();
  sink_ = &sink;
  WsDiscoveryClient::Settings settings;
  settings.source = options_.sourceAddress(plan.adapter, plan.first);
  settings.destination = options_.destination;
  settings.port = options_.port;
  settings.repeatAfter = options_.repeatAfter;
  settings.listenFor = options_.listenFor;
  if (settings.source.empty()) return;
  const unsigned generation = generation_;
  const bool sent = client_.Start(
      settings, [this](const std::string& address, const ProbeMatches::Match& match) { Matched(address, match); },
      [this, generation] {
        if (generation == generation_ && sink_) sink_->Idle(*this);
      });
  if (sent) messageId_ = client_.MessageId();
}

void WsDiscoveryMethod::Stop() {
  ++generation_;
  client_.Stop();
  sink_ = nullptr;
  matched_.clear();
}

void WsDiscoveryMethod::Matched(const std::string& address, const ProbeMatches::Match& match) {
  if (!sink_) return;
  // A flood of forged matches costs bounded memory.
  if (!matched_.contains(address)) {
    if (matched_.size() >= options_.maxMatchedAddresses) return;
    matched_.insert(address);
  }
  DeviceIdentity facts;
  facts.Set(DeviceField::Name, match.name);
  facts.Set(DeviceField::Model, match.hardware);
  facts.Set(DeviceField::Location, match.location);
  facts.Set(DeviceField::Onvif, UntrustedText::Clean(match.endpoint));
  sink_->Told(*this, address, facts);
}
