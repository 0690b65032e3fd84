/*
 * Answers the workers' ping and ARP questions and runs range sweeps. BeginSweep opens an ArpEngine
 * for one sweep and stores it, under mutex_, with its adapter and this computer's own addresses.
 * Ping and Arp take a shared copy of that engine per question and fall back to a per-call Pingcl
 * or kwIPcl when it does not fit the target. EndSweep takes the engine out, finishes it and drops
 * any range sweep. BeginRange starts an ARP or echo RangeSweep whose events go straight to the
 * sink on the engine's threads. AdapterUnfit refuses both kinds of sweep before anything is sent.
 */
#include "scan/NetworkScanProbe.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

#include "base/Ipv4Address.h"
#include "link/LinkAdapter.h"
#include "net/ArpEngine.h"
#include "net/EchoRangeSweep.h"
#include "net/EchoSocket.h"
#include "net/HelperArpEngine.h"
#include "net/Ipv4Text.h"
#include "net/NeighbourResolver.h"
#include "net/Pingcl.h"
#include "net/RangeSweep.h"
#include "net/kwIPcl.h"

namespace {
// Nothing for text that is no address.
std::optional<Ipv4Address> Address(const char* dotted) {
  if (dotted == nullptr) return std::nullopt;
  return Ipv4Text::ParseNumeric(dotted);
}

std::string NetworksText(const LinkAdapter& adapter) {
  std::string text;
  for (const LinkAdapter::Network& n : adapter.networks) {
    if (!text.empty()) text += ", ";
    text += n.address.Text() + "/" + std::to_string(n.prefix);
  }
  // An adapter without networks reads "(none)" in the message, rather than "()".
  return text.empty() ? "none" : text;
}

// The kernel resolves neighbours only on the adapter's own networks; a sweep
// of another subnet on the same cable would find nothing there, silently.
std::string KernelCannotAsk(const LinkAdapter& adapter, const std::string& first) {
  const std::string path = HelperArpEngine::Locate();
  std::string how = "run as root";
  // The setcap advice, naming the helper's path, is offered only when Locate finds one; otherwise
  // running as root is the only way out given.
  if (!path.empty()) {
    how = "give the ARP helper its capability (sudo setcap cap_net_raw+ep " + path +
          "; ./run.sh as root does it), or " + how;
  }
  return "Without the ARP helper, the kernel can only ask for addresses on " + adapter.name + "'s own networks (" +
         NetworksText(adapter) + "), and " + first +
         " lies outside them. To find devices on another subnet of the same cable, " + how + ".";
}

// Why nothing can be sent on the chosen adapter, before a single worker
// starts; empty when it can carry the sweep. An adapter that is not Ethernet
// (or not there) is left to the route and the engines to judge.
std::string AdapterUnfit(unsigned char method, const std::string& name) {
  // No adapter chosen, or a name Find cannot resolve, is not refused here.
  if (name.empty()) return {};
  std::string error;
  const std::optional<LinkAdapter> adapter = LinkAdapter::Find(name, error);
  if (!adapter) return {};
  if (!adapter->up) {
    return "The adapter " + name +
           " is down, so nothing can be sent on it: bring it up in the network settings (or "
           "with sudo ip link set " +
           name + " up), then scan again.";
  }
  if (!adapter->carrier) {
    return "The adapter " + name +
           " has no link, so nothing can be sent on it: check that its cable is plugged in "
           "at both ends and the switch is on, then scan again.";
  }
  // Method 2 is ARP, which asks without an address of its own, so only a ping sweep is refused for
  // the lack of one.
  if (method != 2 && adapter->networks.empty()) {
    return "The adapter " + name +
           " has no IPv4 address, so no ping can be sent from it: give it an address, or "
           "sweep by ARP, which needs none, then scan again.";
  }
  return {};
}
}  // namespace

NetworkScanProbe::NetworkScanProbe() = default;
// A range sweep still running is stopped and joined here: its last events
// come before the probe is gone.
NetworkScanProbe::~NetworkScanProbe() = default;

std::shared_ptr<ArpEngine> NetworkScanProbe::Engine(const char* target) {
  const std::optional<Ipv4Address> address = Address(target);
  const std::lock_guard lock(mutex_);
  // A target that does not parse, or one of this computer's own addresses, gets no engine, so Arp
  // falls back to kwIPcl's kernel look-up.
  if (!address || std::find(ownAddresses_.begin(), ownAddresses_.end(), *address) != ownAddresses_.end()) {
    return nullptr;
  }
  return engine_;
}

std::shared_ptr<ArpEngine> NetworkScanProbe::EngineOnLink(const char* target) {
  const std::optional<Ipv4Address> address = Address(target);
  const std::lock_guard lock(mutex_);
  // Stricter than Engine: the target must also lie on the held adapter's networks.
  if (!engine_ || !address || !adapter_.Holds(*address)) return nullptr;
  return engine_;
}

bool NetworkScanProbe::AskEngine(ArpEngine& engine, const char* target, MacList& macs, int& error) {
  const std::optional<Ipv4Address> address = Address(target);
  if (!address) {
    // Text that is no address never reaches the engine and reports EINVAL as a local failure.
    error = EINVAL;
    return false;
  }
  const ArpEngine::Answer answer = engine.Ask(address->HostOrder());
  // The answer's error is passed on even when MACs came back; success means at least one MAC.
  error = answer.error;
  for (const MacAddress& mac : answer.macs) macs.push_back(mac.Text());
  return !answer.macs.empty();
}

bool NetworkScanProbe::Ping(const char* target, MacList& macs, int& error) {
  Pingcl ping;
  const bool answered = ping.Ping(target) != 0;
  error = ping.LastError();
  if (!answered) return false;
  // Ping already answered, so the result is true even when the engine hears no MAC; only error
  // tells that.
  if (const std::shared_ptr<ArpEngine> engine = EngineOnLink(target)) {
    AskEngine(*engine, target, macs, error);
    return true;
  }
  // Beyond a router there is no neighbour entry: answered, with no MAC (the
  // kernel's look-up sees the route and does not ask).
  const std::string text = ping.GetMACAddress(target, 1);
  // The look-up's own error replaces the echo's.
  error = ping.LastError();
  if (!text.empty()) macs.push_back(text);
  return true;
}

bool NetworkScanProbe::Arp(const char* target, MacList& macs, int& error) {
  if (const std::shared_ptr<ArpEngine> engine = Engine(target)) return AskEngine(*engine, target, macs, error);
  kwIPcl ip;
  const std::string text = ip.GetMACAddress(target, 1);
  // A MAC found clears error to 0, whatever kwIPcl last recorded.
  error = text.empty() ? ip.LastError() : 0;
  if (!text.empty()) macs.push_back(text);
  return !text.empty();
}

int NetworkScanProbe::PingAvailability() { return EchoSocket::Availability(); }

std::string NetworkScanProbe::BeginSweep(const SweepPlan& plan) {
  std::shared_ptr<ArpEngine> previous;
  {
    const std::lock_guard lock(mutex_);
    previous = std::exchange(engine_, nullptr);
  }
  // The old engine is finished outside the lock, so no Engine or EngineOnLink call waits behind
  // Finish.
  if (previous) previous->Finish();
  // Checked after the old engine is finished, so a refused sweep leaves no engine open.
  if (std::string unfit = AdapterUnfit(plan.method, plan.adapter); !unfit.empty()) return unfit;
  const bool arpSweep = plan.method == 2;
  // A ping sweep with no adapter chosen opens no engine: MACs then come from Pingcl's look-up.
  if (!arpSweep && plan.adapter.empty()) return {};

  ArpEngine::Plan enginePlan;
  enginePlan.adapter = plan.adapter;
  const std::optional<Ipv4Address> first = Address(plan.first.c_str());
  enginePlan.first = first.value_or(Ipv4Address()).HostOrder();
  enginePlan.count = static_cast<int>(plan.count);
  enginePlan.paceMs = plan.paceMs;
  // Only an ARP sweep asks the whole range; a ping sweep's engine answers single questions.
  enginePlan.wholeRange = arpSweep;
  std::string why;
  std::shared_ptr<ArpEngine> engine = ArpEngine::Open(enginePlan, why);
  std::string error;
  const std::optional<LinkAdapter> adapter = LinkAdapter::Find(plan.adapter, error);
  if (engine) {
    const std::lock_guard lock(mutex_);
    engine_ = std::move(engine);
    // An adapter Find cannot resolve is held as an empty LinkAdapter, so EngineOnLink then finds
    // no target on the link.
    adapter_ = adapter.value_or(LinkAdapter{});
    ownAddresses_ = LinkAdapter::OwnAddresses();
    return {};
  }
  // Without an engine, ping sweeps, and ARP sweeps whose first target is missing or zero, go on
  // through the kernel.
  if (!arpSweep || !first || first->IsZero()) return {};
  if (adapter && !adapter->OnNetwork(*first)) return KernelCannotAsk(*adapter, plan.first);
  return {};
}

std::string NetworkScanProbe::BeginRange(const RangePlan& plan, RangeSink& sink) {
  // The previous range sweep goes first, even when this one is then refused.
  range_.reset();
  if (std::string unfit = AdapterUnfit(plan.method, plan.adapter); !unfit.empty()) return unfit;
  if (plan.targets.Empty()) return "There is no address to sweep.";
  RangeSweep::Plan sweep;
  sweep.adapter = plan.adapter;
  sweep.targets = plan.targets;
  sweep.rate = plan.rate;
  sweep.skip = LinkAdapter::OwnAddresses();
  RangeSweep::Events events;
  // The events hold sink by reference and turn MacAddress values into text on the engine's
  // threads; the sink must outlive range_, as ScanProbe requires.
  events.answered = [&sink](Ipv4Address address, const std::vector<MacAddress>& macs) {
    MacList texts;
    texts.reserve(macs.size());
    for (const MacAddress& mac : macs) texts.push_back(mac.Text());
    sink.Answered(address, std::move(texts));
  };
  events.asked = [&sink](std::size_t asked) { sink.Asked(asked); };
  events.finished = [&sink](std::string problem, std::size_t notAsked, int error) {
    sink.Finished(std::move(problem), notAsked, error);
  };
  std::string why;
  if (plan.method == 2) {
    // Checked here because AdapterUnfit lets an empty name through.
    if (plan.adapter.empty()) return "Choose the adapter to sweep on: an ARP sweep asks on one adapter's cable.";
    range_ = ArpEngine::SweepRange(sweep, std::move(events), why);
  } else {
    // Only the echo sweep is given a hearing window.
    sweep.waitMs = EchoRangeSweep::kHearingMs;
    range_ = EchoRangeSweep::Start(sweep, std::move(events), why);
  }
  // A start that failed without saying why still returns a non-empty refusal, so the caller never
  // takes it as running.
  if (!range_) return why.empty() ? std::string("The sweep could not start.") : why;
  return {};
}

void NetworkScanProbe::StopRange() {
  // range_ is kept: Finished still has to come, and EndSweep or the next BeginRange releases the
  // sweep.
  if (range_) range_->Stop();
}

std::string NetworkScanProbe::EndSweep() {
  // The range sweep is released before the engine; the engine is finished outside the lock, and
  // its text is the sweep's closing problem line.
  range_.reset();
  std::shared_ptr<ArpEngine> engine;
  {
    const std::lock_guard lock(mutex_);
    engine = std::exchange(engine_, nullptr);
  }
  return engine ? engine->Finish() : std::string();
}

std::string NetworkScanProbe::Describe(const std::string& adapter) const { return ArpEngine::Describe(adapter); }

// Passed straight to NeighbourResolver; this probe keeps no state for it.
void NetworkScanProbe::Abandon(bool abandon) { NeighbourResolver::AbandonWaits(abandon); }
