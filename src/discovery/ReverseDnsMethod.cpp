/*
 * Names each address asked of it with its reverse DNS (PTR) name. Ask records the address in
 * asked_, so it is looked up at most once per run, and in naming_ while its look-up is pending; it
 * then hands the address to the ReverseNameLookups pool, whose answers come back to Named on this
 * object's thread. Stop raises generation_, drops queued look-ups and empties both sets, so a late
 * answer finds nothing pending and is ignored.
 */
#include "discovery/ReverseDnsMethod.h"

#include <array>
#include <string_view>
#include <utility>

#include "base/UntrustedText.h"
#include "discovery/DiscoverySink.h"
#include "net/DNSQuerycl.h"

namespace {
constexpr std::array kTells{DeviceField::Dns};

std::string QueryPtr(const std::string& address) { return DNSQuerycl().QueryPTR(address); }
}  // namespace

ReverseDnsMethod::ReverseDnsMethod(ReverseNameLookups::Lookup lookup, std::size_t threads, QObject* parent)
    : QObject(parent), lookups_(lookup ? std::move(lookup) : ReverseNameLookups::Lookup(QueryPtr), threads) {
  lookups_.SetAnswered([this](const std::string& address, const std::string& name) { Named(address, name); });
}

std::span<const DeviceField> ReverseDnsMethod::Tells() const { return kTells; }

void ReverseDnsMethod::Start(const DiscoveryPlan& /*plan*/, DiscoverySink& sink) {
  Stop();
  sink_ = &sink;
}

void ReverseDnsMethod::Ask(const std::string& address) {
  if (!sink_ || !asked_.insert(address).second) return;
  naming_.insert(address);
  lookups_.Submit(address);
}

void ReverseDnsMethod::Stop() {
  ++generation_;
  sink_ = nullptr;
  lookups_.Drop();
  asked_.clear();
  naming_.clear();
}

void ReverseDnsMethod::Named(const std::string& address, const std::string& name) {
  // Only addresses still pending are told: an answer that arrives after Stop, or a second one for
  // the same address, finds nothing to erase.
  if (!sink_ || naming_.erase(address) == 0) return;
  std::string_view dotted = name;
  // A PTR name usually ends in the root dot, as in "cam.example.net."; only that one dot is
  // stripped, giving "cam.example.net".
  if (!dotted.empty() && dotted.back() == '.') dotted.remove_suffix(1);
  DeviceIdentity facts;
  facts.Set(DeviceField::Dns, UntrustedText::Clean(dotted));
  // Told may stop or restart this method; the saved generation keeps Idle from being reported to
  // the sink of a run that has ended.
  const unsigned generation = generation_;
  sink_->Told(*this, address, facts);
  if (generation == generation_ && !Busy()) sink_->Idle(*this);
}
