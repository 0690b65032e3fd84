/*
 * Builds the fixed list of discovery methods a DiscoveryRun drives, in the order WS-Discovery,
 * SSDP, mDNS, web pages, reverse DNS and link listening, each made from its own options. Typed
 * pointers to two of them are then kept, so the probe can report the web method's open connections
 * and the WS-Discovery Probe's MessageID.
 */
#include "discovery/NetworkIdentityProbe.h"

#include <memory>
#include <utility>
#include <vector>

#include "discovery/MdnsMethod.h"
#include "discovery/ReverseDnsMethod.h"
#include "discovery/SsdpMethod.h"
#include "discovery/WebPageMethod.h"
#include "discovery/WsDiscoveryMethod.h"

namespace {

std::vector<std::unique_ptr<DiscoveryMethod>> NetworkMethods(const NetworkIdentityProbe::Options& options) {
  std::vector<std::unique_ptr<DiscoveryMethod>> methods;
  methods.push_back(std::make_unique<WsDiscoveryMethod>(options.discovery));
  methods.push_back(std::make_unique<SsdpMethod>(options.ssdp));
  methods.push_back(std::make_unique<MdnsMethod>(options.mdns));
  methods.push_back(std::make_unique<WebPageMethod>(options.pages));
  methods.push_back(std::make_unique<ReverseDnsMethod>(options.reverseName, options.lookupThreads));
  methods.push_back(std::make_unique<LinkListeningMethod>(options.listening));
  return methods;
}

}  // namespace

NetworkIdentityProbe::NetworkIdentityProbe(QObject* parent) : NetworkIdentityProbe(Options{}, parent) {}

NetworkIdentityProbe::NetworkIdentityProbe(const Options& options, QObject* parent)
    : DiscoveryRun(NetworkMethods(options), options.run, parent) {
  // The run owns the methods; these pointers only borrow them, and each stays null when no method
  // of its type is in the list.
  for (const auto& method : Methods()) {
    if (const auto* discovery = dynamic_cast<const WsDiscoveryMethod*>(method.get())) discovery_ = discovery;
    if (const auto* pages = dynamic_cast<const WebPageMethod*>(method.get())) pages_ = pages;
  }
}

std::size_t NetworkIdentityProbe::OpenConnections() const { return pages_->OpenConnections(); }

const std::string& NetworkIdentityProbe::ProbeMessageId() const {
  static const std::string kNone;
  // When Started says the WS-Discovery method has not run, a static empty string is returned, so
  // the reference outlives the call.
  return Started(*discovery_) ? discovery_->ProbeMessageId() : kNone;
}
