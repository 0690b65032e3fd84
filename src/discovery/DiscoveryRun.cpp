#include "discovery/DiscoveryRun.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "base/Ipv4Address.h"
#include "base/Ipv6Address.h"
#include "link/LinkAdapter.h"

namespace {

// Whether address is on the adapter's networks, the adapter read at most once
// a second: a range sweep asks it for each of thousands of answers on the
// window's thread, and an adapter that changes is still seen within a second.
std::function<std::optional<bool>(const std::string&, const std::string&)> OnAdapterNetwork() {
  struct Read {
    std::string name;
    std::optional<LinkAdapter> adapter;
    std::chrono::steady_clock::time_point at{};
    bool done = false;
  };
  auto read = std::make_shared<Read>();
  return [read](const std::string& adapter, const std::string& address) -> std::optional<bool> {
    const auto now = std::chrono::steady_clock::now();
    if (!read->done || read->name != adapter || now - read->at >= std::chrono::seconds(1)) {
      std::string error;
      read->adapter = LinkAdapter::Find(adapter, error);
      read->name = adapter;
      read->at = now;
      read->done = true;
    }
    if (!read->adapter) return std::nullopt;
    return read->adapter->OnNetwork(Ipv4Address::Parse(address).value_or(Ipv4Address()));
  };
}

bool IsIpv4(const std::string& address) { return Ipv4Address::Parse(address).has_value(); }

// A run listens ten minutes at most, whatever it is asked.
constexpr int kMaxListenMs = 600 * 1000;

}  // namespace

DiscoveryRun::DiscoveryRun(std::vector<std::unique_ptr<DiscoveryMethod>> methods, QObject* parent)
    : DiscoveryRun(std::move(methods), Options{}, parent) {}

DiscoveryRun::DiscoveryRun(std::vector<std::unique_ptr<DiscoveryMethod>> methods, Options options, QObject* parent)
    : QObject(parent), methods_(std::move(methods)), options_(std::move(options)) {
  if (!options_.onAdapterNetwork) options_.onAdapterNetwork = OnAdapterNetwork();
  deadline_.setSingleShot(true);
  // A coarse timer may fire 5 % late: 100 ms beyond the promised budget.
  deadline_.setTimerType(Qt::PreciseTimer);
  connect(&deadline_, &QTimer::timeout, this, [this] {
    Reset();
    Finish();
  });
  listen_.setSingleShot(true);
  listen_.setTimerType(Qt::PreciseTimer);
  connect(&listen_, &QTimer::timeout, this, [this] {
    listening_ = false;
    FinishIfIdle();
  });
}

DiscoveryRun::~DiscoveryRun() { Abandon(); }

void DiscoveryRun::BeginSweep(const DiscoveryPlan& plan, Events events) {
  Reset();
  events_ = std::move(events);
  busy_ = true;
  arpAdapter_ = plan.arpSweep ? plan.adapter : std::string();
  discover_ = plan.discover;
  targets_ = plan.targets;
  if (const std::optional<Ipv4Address> first = Ipv4Address::Parse(plan.first);
      targets_.Empty() && first && plan.count > 0) {
    // A plan that gives first and count alone: the run within first's /24.
    targets_ =
        Ipv4RangeList::Run(*first, static_cast<std::uint32_t>(std::min<long>(plan.count, 256 - first->Octet(3))));
  }
  if (plan.discover && plan.listenMs > 0) {
    const int listenMs = std::min(plan.listenMs, kMaxListenMs);
    listening_ = true;
    listenEnd_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(listenMs);
    listen_.start(listenMs);
  }
  unavailable_.clear();
  started_.clear();
  const unsigned generation = generation_;
  for (const auto& method : methods_) {
    if (const std::string why = method->Unavailable(plan); !why.empty()) {
      unavailable_.push_back(std::string(method->Name()) + " cannot run here: " + why);
      continue;
    }
    running_.push_back(method.get());
    started_.push_back(method.get());
    method->Start(plan, *this);
    if (generation != generation_) return;
  }
}

void DiscoveryRun::Ask(const std::string& address) {
  if (!busy_ || !IsIpv4(address)) return;
  if (!arpAdapter_.empty()) {
    const std::optional<bool> onNetwork = options_.onAdapterNetwork(arpAdapter_, address);
    if (onNetwork.has_value() && !*onNetwork) return;
  }
  Device& device = devices_[address];
  if (device.asked) return;
  device.asked = true;
  ++asked_;
  const unsigned generation = generation_;
  for (DiscoveryMethod* method : running_) {
    method->Ask(address);
    if (generation != generation_) return;
  }
  // What the methods already told of it.
  Report(address);
}

void DiscoveryRun::SweepAnswered() {
  if (!busy_ || answered_) return;
  answered_ = true;
  std::chrono::milliseconds budget = Budget(asked_);
  if (listening_) {
    // Whichever ends later: the budget after the last answer, or the listening.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(listenEnd_ - std::chrono::steady_clock::now());
    budget = std::max(budget, left);
  }
  deadline_.start(budget);
  FinishIfIdle();
}

bool DiscoveryRun::Busy() const { return busy_; }

std::chrono::milliseconds DiscoveryRun::BudgetLeft() const {
  return deadline_.isActive() ? std::chrono::milliseconds(deadline_.remainingTime()) : std::chrono::milliseconds(0);
}

std::vector<std::string> DiscoveryRun::Unavailable() const {
  std::vector<std::string> lines = unavailable_;
  for (const DiscoveryMethod* method : started_) {
    for (std::string& note : method->Notes()) lines.push_back(std::move(note));
  }
  return lines;
}

bool DiscoveryRun::Started(const DiscoveryMethod& method) const {
  return std::find(started_.begin(), started_.end(), &method) != started_.end();
}

void DiscoveryRun::Abandon() {
  Reset();
  busy_ = false;
  events_ = {};
}

void DiscoveryRun::Found(const DiscoveryMethod& method, const DeviceSighting& sighting) {
  if (!busy_ || sighting.Empty()) return;
  DeviceSighting device = sighting;
  if (!device.ipv6.empty()) {
    if (const std::optional<Ipv6Address> ipv6 = Ipv6Address::Parse(device.ipv6)) {
      device.ipv6 = ipv6->Text();
      if (device.mac.empty()) {
        const std::optional<MacAddress> mac = ipv6->Eui64Mac();
        device.mac = mac ? mac->Text() : MacOf(macByIpv6_, device.ipv6);
      }
    }
  }
  if (device.mac.empty() && !device.ipv4.empty()) device.mac = MacOf(macByIpv4_, device.ipv4);
  if (!device.mac.empty()) {
    Learn(macByIpv4_, device.ipv4, device.mac);
    Learn(macByIpv6_, device.ipv6, device.mac);
  }
  DeviceIdentity facts = device.facts;
  if (!device.ipv6.empty()) facts.Set(DeviceField::Ipv6, device.ipv6);
  if (facts.Get(DeviceField::Methods).empty()) facts.AddMethod(method.Name());

  const std::string key = !device.mac.empty()    ? device.mac
                          : !device.ipv4.empty() ? "4 " + device.ipv4
                                                 : "6 " + device.ipv6;
  auto known = passed_.find(key);
  const bool first = known == passed_.end();
  if (first) {
    if (passed_.size() >= options_.maxFound) return;
    Passed fresh;
    // Passed on before by an address alone: the same device, now with its MAC.
    if (!device.mac.empty()) {
      for (const std::string& before : {device.ipv4.empty() ? std::string() : "4 " + device.ipv4,
                                        device.ipv6.empty() ? std::string() : "6 " + device.ipv6}) {
        const auto earlier = before.empty() ? passed_.end() : passed_.find(before);
        if (earlier == passed_.end()) continue;
        if (fresh.ipv4.empty()) fresh.ipv4 = earlier->second.ipv4;
        if (fresh.ipv6.empty()) fresh.ipv6 = earlier->second.ipv6;
        fresh.facts.Merge(earlier->second.facts);
        passed_.erase(earlier);
      }
    }
    known = passed_.emplace(key, std::move(fresh)).first;
  }
  Passed& passed = known->second;
  DeviceIdentity merged = passed.facts;
  merged.Merge(facts);
  const bool news = first || (!device.ipv4.empty() && device.ipv4 != passed.ipv4) ||
                    (!device.ipv6.empty() && device.ipv6 != passed.ipv6) || merged != passed.facts;
  if (!news) return;
  if (!device.ipv4.empty()) passed.ipv4 = device.ipv4;
  if (!device.ipv6.empty()) passed.ipv6 = device.ipv6;
  passed.facts = merged;
  const DeviceSighting out{passed.ipv4, passed.ipv6, device.mac, merged};

  // What it said counts as told at the address it was heard from; its IPv6
  // address is its own, not that of every device at that IPv4 address.
  if (!device.ipv4.empty()) {
    DeviceIdentity told = facts;
    told.Set(DeviceField::Ipv6, {});
    const unsigned generation = generation_;
    Hold(device.ipv4, told);
    if (generation != generation_) return;
  }
  // A sweep of a range lists that range: what the ways of discovery hear
  // beyond it tells only about the rows of the range. A discovery run lists
  // every device on the cable.
  if (!discover_ && !InTargets(passed.ipv4)) return;
  if (events_.found) {
    const Sighted found = events_.found;
    found(out);
  }
}

bool DiscoveryRun::InTargets(const std::string& ipv4) const {
  const std::optional<Ipv4Address> address = Ipv4Address::Parse(ipv4);
  return address && targets_.Contains(*address);
}

void DiscoveryRun::Told(const DiscoveryMethod& /*method*/, const std::string& address, const DeviceIdentity& facts) {
  if (!busy_ || facts.Empty()) return;
  Hold(address, facts);
}

void DiscoveryRun::Hold(const std::string& address, const DeviceIdentity& facts) {
  auto known = devices_.find(address);
  if (known == devices_.end()) {
    // Facts about an address the sweep has not filed (yet): a flood of them
    // costs bounded memory.
    if (held_ >= options_.maxHeld) return;
    ++held_;
    known = devices_.try_emplace(address).first;
  }
  known->second.told.Merge(facts);
  if (known->second.asked) Report(address);
}

std::string DiscoveryRun::MacOf(const std::map<std::string, std::string>& directory, const std::string& address) const {
  const auto found = directory.find(address);
  return found == directory.end() ? std::string() : found->second;
}

void DiscoveryRun::Learn(std::map<std::string, std::string>& directory, const std::string& address,
                         const std::string& mac) {
  if (address.empty()) return;
  const auto known = directory.find(address);
  if (known == directory.end()) {
    if (directory.size() < options_.maxFound) directory.emplace(address, mac);
    return;
  }
  // Several devices at one address (new cameras on their factory default):
  // none of them is the one a sighting without a MAC came from.
  if (known->second != mac) known->second.clear();
}

void DiscoveryRun::Idle(const DiscoveryMethod& /*method*/) { FinishIfIdle(); }

void DiscoveryRun::Reset() {
  ++generation_;
  deadline_.stop();
  for (DiscoveryMethod* method : running_) method->Stop();
  running_.clear();
  listen_.stop();
  listening_ = false;
  devices_.clear();
  passed_.clear();
  macByIpv4_.clear();
  macByIpv6_.clear();
  held_ = 0;
  asked_ = 0;
  answered_ = false;
}

void DiscoveryRun::Report(const std::string& address) {
  const auto found = devices_.find(address);
  if (found == devices_.end() || !found->second.asked) return;
  Device& device = found->second;
  if (device.told.Empty() || device.told == device.reported) return;
  device.reported = device.told;
  if (!events_.learnt) return;
  const Learnt learnt = events_.learnt;
  learnt(address, device.told);
}

void DiscoveryRun::FinishIfIdle() {
  if (!busy_ || !answered_ || listening_) return;
  if (std::any_of(running_.begin(), running_.end(), [](const DiscoveryMethod* m) { return m->Busy(); })) return;
  Reset();
  Finish();
}

void DiscoveryRun::Finish() {
  if (!busy_) return;
  busy_ = false;
  events_.learnt = nullptr;
  events_.found = nullptr;
  const Done done = std::move(events_.done);
  events_.done = nullptr;
  if (done) done();
}
