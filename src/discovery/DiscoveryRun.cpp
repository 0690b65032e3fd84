#include "discovery/DiscoveryRun.h"

#include <algorithm>
#include <utility>

#include "base/Ipv4Address.h"
#include "link/LinkAdapter.h"

namespace {

std::optional<bool> OnAdapterNetwork(const std::string& adapter, const std::string& address) {
  std::string error;
  const std::optional<LinkAdapter> found = LinkAdapter::Find(adapter, error);
  if (!found) return std::nullopt;
  return found->OnNetwork(Ipv4Address::Parse(address).value_or(Ipv4Address()));
}

bool IsIpv4(const std::string& address) { return Ipv4Address::Parse(address).has_value(); }

}  // namespace

DiscoveryRun::DiscoveryRun(std::vector<std::unique_ptr<DiscoveryMethod>> methods, QObject* parent)
    : DiscoveryRun(std::move(methods), Options{}, parent) {}

DiscoveryRun::DiscoveryRun(std::vector<std::unique_ptr<DiscoveryMethod>> methods, Options options, QObject* parent)
    : QObject(parent), methods_(std::move(methods)), options_(std::move(options)) {
  if (!options_.onAdapterNetwork) options_.onAdapterNetwork = OnAdapterNetwork;
  deadline_.setSingleShot(true);
  // A coarse timer may fire 5 % late: 100 ms beyond the promised budget.
  deadline_.setTimerType(Qt::PreciseTimer);
  connect(&deadline_, &QTimer::timeout, this, [this] {
    Reset();
    Finish();
  });
}

DiscoveryRun::~DiscoveryRun() { Abandon(); }

void DiscoveryRun::BeginSweep(const DiscoveryPlan& plan, Events events) {
  Reset();
  events_ = std::move(events);
  busy_ = true;
  arpAdapter_ = plan.arpSweep ? plan.adapter : std::string();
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
  deadline_.start(kBudget);
  FinishIfIdle();
}

bool DiscoveryRun::Busy() const { return busy_; }

bool DiscoveryRun::Started(const DiscoveryMethod& method) const {
  return std::find(started_.begin(), started_.end(), &method) != started_.end();
}

void DiscoveryRun::Abandon() {
  Reset();
  busy_ = false;
  events_ = {};
}

void DiscoveryRun::Found(const DiscoveryMethod& /*method*/, const DeviceSighting& device) {
  if (!busy_ || device.Empty() || found_ >= options_.maxFound) return;
  ++found_;
  if (events_.found) {
    const Sighted found = events_.found;
    found(device);
  }
}

void DiscoveryRun::Told(const DiscoveryMethod& /*method*/, const std::string& address, const DeviceIdentity& facts) {
  if (!busy_ || facts.Empty()) return;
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

void DiscoveryRun::Idle(const DiscoveryMethod& /*method*/) { FinishIfIdle(); }

void DiscoveryRun::Reset() {
  ++generation_;
  deadline_.stop();
  for (DiscoveryMethod* method : running_) method->Stop();
  running_.clear();
  devices_.clear();
  found_ = 0;
  held_ = 0;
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
  if (!busy_ || !answered_) return;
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
