/*
 * Runs one WS-Discovery Probe per sweep through client_ and turns the matches it hands back into
 * facts for the sink. Matched reports each IPv4 answer at once and folds every answer into
 * devices_, joining IPv4 and IPv6 answers by endpoint. Finished runs when the client stops
 * listening; it reports each gathered device once as a sighting, then goes idle. Stop bumps
 * generation_, so a Finished bound to an earlier Start does nothing.
 */
#include "discovery/WsDiscoveryMethod.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "base/Ipv4Address.h"
#include "base/UntrustedText.h"
#include "discovery/DeviceSighting.h"
#include "discovery/DiscoverySink.h"
#include "discovery/MulticastSocket.h"
#include "link/LinkAdapter.h"

namespace {

constexpr std::array kTells{DeviceField::Name, DeviceField::Model, DeviceField::Location, DeviceField::Onvif};

}  // namespace

WsDiscoveryMethod::WsDiscoveryMethod(Options options, QObject* parent) : QObject(parent), options_(std::move(options)) {
  // Empty functions are filled here, so later calls of sourceAddress and linkLocal always have a
  // target.
  if (!options_.sourceAddress) options_.sourceAddress = MulticastSocket::SourceAddress;
  if (!options_.linkLocal) options_.linkLocal = LinkLocalAddress::Find;
}

std::span<const DeviceField> WsDiscoveryMethod::Tells() const { return kTells; }

std::string WsDiscoveryMethod::Unavailable(const DiscoveryPlan& plan) const {
  if (plan.adapter.empty()) return "no adapter chosen to send the Probe on";
  // Available when either family has an address to send from, since the client needs only one.
  if (options_.sourceAddress(plan.adapter, plan.first).empty() && !options_.linkLocal(plan.adapter))
    return "the adapter " + plan.adapter +
           " has neither an IPv4 address nor an IPv6 link-local address to send the Probe from";
  return {};
}

void WsDiscoveryMethod::Start(const DiscoveryPlan& plan, DiscoverySink& sink) {
  Stop();
  messageId_.clear();
  if (plan.adapter.empty()) return;
  sink_ = &sink;
  WsDiscoveryClient::Settings settings;
  settings.source = options_.sourceAddress(plan.adapter, plan.first);
  settings.destination = options_.destination;
  settings.port = options_.port;
  if (const std::optional<LinkLocalAddress> own = options_.linkLocal(plan.adapter)) {
    settings.source6 = own->address.Text();
    settings.index6 = own->index;
  }
  settings.destination6 = options_.destination6;
  settings.port6 = options_.port6;
  settings.repeatAfter = options_.repeatAfter;
  settings.listenFor = options_.listenFor;
  // Captured so that a Finished from a client started before a later Stop or Start is ignored.
  const unsigned generation = generation_;
  const bool sent = client_.Start(
      settings, [this](const std::string& address, const ProbeMatches::Match& match) { Matched(address, match); },
      [this, generation] { Finished(generation); });
  // A client that opened no socket leaves messageId_ empty.
  if (sent) messageId_ = client_.MessageId();
}

void WsDiscoveryMethod::Stop() {
  ++generation_;
  client_.Stop();
  sink_ = nullptr;
  matched_.clear();
  devices_.clear();
}

void WsDiscoveryMethod::Matched(const std::string& address, const ProbeMatches::Match& match) {
  if (!sink_) return;
  // A flood of forged matches costs bounded memory.
  if (!matched_.contains(address)) {
    // A new address beyond the limit is ignored whole, while addresses already matched keep being
    // merged.
    if (matched_.size() >= options_.maxMatchedAddresses) return;
    matched_.insert(address);
  }
  DeviceIdentity facts;
  facts.Set(DeviceField::Name, match.name);
  facts.Set(DeviceField::Model, match.hardware);
  facts.Set(DeviceField::Location, match.location);
  facts.Set(DeviceField::Onvif, UntrustedText::Clean(match.endpoint));

  // One device answering over both families: the same endpoint, and no
  // other address of the same family already taken for it.
  const bool v4 = Ipv4Address::Parse(address).has_value();
  std::string Device::*const heard = v4 ? &Device::ipv4 : &Device::ipv6;
  auto device = std::find_if(devices_.begin(), devices_.end(), [&](const Device& d) {
    return !match.endpoint.empty() && d.endpoint == match.endpoint && (d.*heard).empty();
  });
  // A repeat from the same address with the same endpoint updates that device instead of adding
  // another.
  if (device == devices_.end()) {
    device = std::find_if(devices_.begin(), devices_.end(),
                          [&](const Device& d) { return d.*heard == address && d.endpoint == match.endpoint; });
  }
  if (device == devices_.end()) {
    if (devices_.size() >= options_.maxMatchedAddresses) return;
    devices_.push_back({match.endpoint, {}, {}, {}, {}});
    device = devices_.end() - 1;
  }
  (*device).*heard = address;
  // The first match that gives an IPv4 XAddr fixes it.
  if (device->xaddrIpv4.empty()) device->xaddrIpv4 = ProbeMatches::FirstIpv4(match);
  device->facts.Merge(facts);

  // Facts about an IPv4 address only as heard from it.
  if (v4) sink_->Told(*this, address, facts);
}

void WsDiscoveryMethod::Finished(unsigned generation) {
  const std::vector<Device> devices = std::exchange(devices_, {});
  for (const Device& device : devices) {
    // Found may stop this method, which ends the loop.
    if (generation != generation_ || !sink_) return;
    DeviceSighting sighting;
    // Only a device heard solely over IPv6 takes the address its XAddrs name, which may be empty.
    sighting.ipv4 = device.ipv4.empty() && !device.ipv6.empty() ? device.xaddrIpv4 : device.ipv4;
    sighting.ipv6 = device.ipv6;
    sighting.facts = device.facts;
    sink_->Found(*this, sighting);
  }
  if (generation == generation_ && sink_) sink_->Idle(*this);
}
