#include "discovery/NetworkIdentityProbe.h"

#include <QHostAddress>
#include <QSslSocket>
#include <utility>

#include "base/Ipv4Address.h"
#include "base/UntrustedText.h"
#include "link/LinkAdapter.h"
#include "net/DNSQuerycl.h"

namespace {

std::string QueryPtr(const std::string& address) { return DNSQuerycl().QueryPTR(address); }

// The adapter's own address on the network of the sweep's first target, else
// its first address; empty when it has none.
std::string AdapterAddress(const std::string& adapter, const std::string& first) {
  std::string error;
  const std::optional<LinkAdapter> found = LinkAdapter::Find(adapter, error);
  if (!found || found->networks.empty()) return {};
  const Ipv4Address onTarget = found->SenderFor(Ipv4Address::Parse(first).value_or(Ipv4Address()));
  return (onTarget.IsZero() ? found->networks.front().address : onTarget).Text();
}

std::optional<bool> OnAdapterNetwork(const std::string& adapter, const std::string& address) {
  std::string error;
  const std::optional<LinkAdapter> found = LinkAdapter::Find(adapter, error);
  if (!found) return std::nullopt;
  return found->OnNetwork(Ipv4Address::Parse(address).value_or(Ipv4Address()));
}

}  // namespace

NetworkIdentityProbe::NetworkIdentityProbe(QObject* parent) : NetworkIdentityProbe(Options{}, parent) {}

NetworkIdentityProbe::NetworkIdentityProbe(Options options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      lookups_(options_.reverseName ? options_.reverseName : ReverseNameLookups::Lookup(QueryPtr),
               options_.lookupThreads) {
  if (!options_.sourceAddress) options_.sourceAddress = AdapterAddress;
  if (!options_.onAdapterNetwork) options_.onAdapterNetwork = OnAdapterNetwork;
  // Loads the TLS backend now, while the process has descriptors to spare: a
  // sweep may take them all (and the backend, once loaded, stays).
  tls_ = QSslSocket::supportsSsl();
  lookups_.SetAnswered([this](const std::string& address, const std::string& name) { Named(address, name); });
  deadline_.setSingleShot(true);
  // A coarse timer may fire 5 % late: 100 ms beyond the promised budget.
  deadline_.setTimerType(Qt::PreciseTimer);
  connect(&deadline_, &QTimer::timeout, this, [this] {
    Reset();
    Finish();
  });
}

NetworkIdentityProbe::~NetworkIdentityProbe() { Abandon(); }

void NetworkIdentityProbe::BeginSweep(const DiscoveryPlan& plan, Learnt learnt, Done done) {
  Reset();
  messageId_.clear();
  learnt_ = std::move(learnt);
  done_ = std::move(done);
  busy_ = true;
  arpAdapter_ = plan.arpSweep ? plan.adapter : std::string();
  if (plan.adapter.empty()) return;
  const std::string source = options_.sourceAddress(plan.adapter, plan.first);
  if (source.empty()) return;
  WsDiscoveryClient::Settings settings;
  settings.source = source;
  settings.destination = options_.discoveryAddress;
  settings.port = options_.discoveryPort;
  settings.repeatAfter = options_.repeatAfter;
  settings.listenFor = options_.listenFor;
  const bool sent = discovery_.Start(
      settings, [this](const std::string& address, const ProbeMatches::Match& match) { Matched(address, match); },
      [this] { FinishIfIdle(); });
  if (sent) messageId_ = discovery_.MessageId();
}

void NetworkIdentityProbe::Ask(const std::string& address) {
  if (!busy_) return;
  if (QHostAddress(QString::fromStdString(address)).protocol() != QAbstractSocket::IPv4Protocol) return;
  if (!arpAdapter_.empty()) {
    const std::optional<bool> onNetwork = options_.onAdapterNetwork(arpAdapter_, address);
    if (onNetwork.has_value() && !*onNetwork) return;
  }
  Device& device = devices_[address];
  if (device.asked) return;
  device.asked = true;
  naming_.insert(address);
  lookups_.Submit(address);
  waiting_.push_back(Fetch{address, false});
  if (tls_) waiting_.push_back(Fetch{address, true});
  Pump();
  // What WS-Discovery already said about it.
  Report(address);
}

void NetworkIdentityProbe::SweepAnswered() {
  if (!busy_ || answered_) return;
  answered_ = true;
  deadline_.start(kBudget);
  FinishIfIdle();
}

bool NetworkIdentityProbe::Busy() const { return busy_; }

void NetworkIdentityProbe::Abandon() {
  Reset();
  busy_ = false;
  learnt_ = nullptr;
  done_ = nullptr;
}

void NetworkIdentityProbe::Reset() {
  ++generation_;
  deadline_.stop();
  discovery_.Stop();
  lookups_.Drop();
  for (auto& [id, fetch] : running_) {
    fetch->Cancel();
    // Possibly called from within that fetch's own callback.
    fetch->deleteLater();
  }
  running_.clear();
  waiting_.clear();
  naming_.clear();
  devices_.clear();
  matchedAddresses_ = 0;
  answered_ = false;
}

void NetworkIdentityProbe::Pump() {
  while (running_.size() < options_.maxConnections && !waiting_.empty()) {
    Fetch fetch = std::move(waiting_.front());
    waiting_.pop_front();
    const unsigned id = ++nextFetch_;
    const unsigned generation = generation_;
    auto* http = new HttpIdentityFetch(
        fetch.address, fetch.https ? "https" : "http", fetch.https ? options_.httpsPort : options_.httpPort,
        options_.fetch,
        [this, generation, id, fetch](const HttpIdentityFetch::Result& result) {
          Fetched(generation, id, fetch, result);
        },
        this);
    running_.emplace(id, http);
    http->Start();
  }
}

void NetworkIdentityProbe::Matched(const std::string& address, const ProbeMatches::Match& match) {
  auto found = devices_.find(address);
  if (found == devices_.end() || !found->second.matched) {
    // A flood of forged matches costs bounded memory.
    if (matchedAddresses_ >= options_.maxMatchedAddresses) return;
    ++matchedAddresses_;
    found = devices_.try_emplace(address).first;
    found->second.matched = true;
  }
  DeviceIdentity piece;
  piece.name = match.name;
  piece.model = match.hardware;
  piece.location = match.location;
  piece.onvif = UntrustedText::Clean(match.endpoint);
  found->second.onvif.Merge(piece);
  if (found->second.asked) Report(address);
}

void NetworkIdentityProbe::Fetched(unsigned generation, unsigned id, const Fetch& fetch,
                                   const HttpIdentityFetch::Result& result) {
  if (generation != generation_) return;
  const auto running = running_.find(id);
  if (running == running_.end()) return;
  running->second->deleteLater();
  running_.erase(running);
  Device& device = devices_[fetch.address];
  (fetch.https ? device.title443 : device.title80) = result.title;
  (fetch.https ? device.server443 : device.server80) = result.server;
  Pump();
  Report(fetch.address);
  if (generation == generation_) FinishIfIdle();
}

void NetworkIdentityProbe::Named(const std::string& address, const std::string& name) {
  if (naming_.erase(address) == 0) return;
  std::string_view dotted = name;
  if (!dotted.empty() && dotted.back() == '.') dotted.remove_suffix(1);
  devices_[address].dns = UntrustedText::Clean(dotted);
  const unsigned generation = generation_;
  Report(address);
  if (generation == generation_) FinishIfIdle();
}

void NetworkIdentityProbe::Report(const std::string& address) {
  const auto found = devices_.find(address);
  if (found == devices_.end() || !found->second.asked) return;
  Device& device = found->second;
  DeviceIdentity identity = device.onvif;
  identity.title = !device.title80.empty() ? device.title80 : device.title443;
  identity.server = !device.server80.empty() ? device.server80 : device.server443;
  identity.dns = device.dns;
  if (identity.Empty() || identity == device.reported) return;
  device.reported = identity;
  if (!learnt_) return;
  const Learnt learnt = learnt_;
  learnt(address, identity);
}

void NetworkIdentityProbe::FinishIfIdle() {
  if (!busy_ || !answered_) return;
  if (!running_.empty() || !waiting_.empty() || !naming_.empty() || discovery_.Listening()) return;
  Reset();
  Finish();
}

void NetworkIdentityProbe::Finish() {
  if (!busy_) return;
  busy_ = false;
  learnt_ = nullptr;
  const Done done = std::move(done_);
  done_ = nullptr;
  if (done) done();
}
