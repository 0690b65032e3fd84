/*
 * Finds UPnP devices by multicasting an M-SEARCH from the plan's adapter. The search is sent again
 * once repeat_ fires, and listen_ then gives answers listenFor more before the socket is closed.
 * Each admitted answer reports its sender with Found and queues a fetch of the description at its
 * LOCATION on that same address; at most maxFetches fetches run at once. Described turns a
 * description into identity facts, reports them with Found, and also with Told when the address
 * was asked. Stop raises generation_, so sink callbacks and old fetch results can tell that their
 * run has ended.
 */
#include "discovery/SsdpMethod.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <QHostAddress>
#include <QNetworkProxy>
#include <QPointer>
#include <QUdpSocket>
#include <array>
#include <optional>
#include <utility>

#include "base/Ipv4Address.h"
#include "base/UntrustedText.h"
#include "discovery/DiscoverySink.h"
#include "discovery/HttpHead.h"
#include "discovery/MulticastSocket.h"
#include "link/LinkAdapter.h"

namespace {

constexpr std::array kTells{DeviceField::Name, DeviceField::Maker, DeviceField::Model, DeviceField::Serial,
                            DeviceField::Details};

// The model as the Device column shows it: the name, and the number when it
// says something the name does not.
std::string Model(const UpnpDescription::Device& device) {
  // For example, name "IPC-100" with number "100" gives "IPC-100", and name "Camera" with number
  // "X2" gives "Camera X2".
  std::string name = UntrustedText::Clean(device.modelName);
  std::string number = UntrustedText::Clean(device.modelNumber);
  if (number.empty() || name.find(number) != std::string::npos) return name;
  if (name.empty()) return number;
  return UntrustedText::Clean(name + " " + number);
}

DeviceIdentity Facts(const UpnpDescription::Device& device) {
  DeviceIdentity facts;
  facts.Set(DeviceField::Name, UntrustedText::Clean(device.friendlyName));
  facts.Set(DeviceField::Maker, UntrustedText::Clean(device.manufacturer));
  facts.Set(DeviceField::Model, Model(device));
  facts.Set(DeviceField::Serial, UntrustedText::Clean(device.serialNumber));
  facts.Set(DeviceField::Details, UntrustedText::Clean(device.modelDescription));
  return facts;
}

}  // namespace

SsdpMethod::SsdpMethod(Options options, QObject* parent) : QObject(parent), options_(std::move(options)) {
  // Without a source-address function, the one MulticastSocket provides is used.
  if (!options_.sourceAddress) options_.sourceAddress = MulticastSocket::SourceAddress;
  repeat_.setSingleShot(true);
  listen_.setSingleShot(true);
  connect(&repeat_, &QTimer::timeout, this, [this] {
    Send();
    listen_.start(options_.listenFor);
  });
  connect(&listen_, &QTimer::timeout, this, &SsdpMethod::EndListening);
}

SsdpMethod::~SsdpMethod() { Stop(); }

std::span<const DeviceField> SsdpMethod::Tells() const { return kTells; }

std::string SsdpMethod::Unavailable(const DiscoveryPlan& plan) const {
  if (plan.adapter.empty()) return "no adapter chosen to send the M-SEARCH on";
  if (options_.sourceAddress(plan.adapter, plan.first).empty()) return "the adapter has no IPv4 address";
  return {};
}

void SsdpMethod::Start(const DiscoveryPlan& plan, DiscoverySink& sink) {
  Stop();
  sink_ = &sink;
  const std::optional<Ipv4Address> source = Ipv4Address::Parse(options_.sourceAddress(plan.adapter, plan.first));
  // Without a parsable source address, no socket is opened and nothing is sent.
  if (!source) return;

  // The search goes no further than UPnP's own default of two hops.
  QHostAddress destination(QString::fromStdString(options_.destination));
  socket_ = MulticastSocket::Open(this, QHostAddress(source->HostOrder()), destination, 0, 2);
  if (!socket_) return;
  search_ = SsdpAnswer::Search(kTarget, kMx);
  // The buffer is one byte larger than any accepted datagram, so an oversized one fills it, reads
  // as longer than kMaxDatagram, and is refused by Parse.
  buffer_.assign(SsdpAnswer::kMaxDatagram + 1, '\0');
  connect(socket_, &QUdpSocket::readyRead, this, &SsdpMethod::ReadPending);
  Send();
  repeat_.start(options_.repeatAfter);
}

void SsdpMethod::Ask(const std::string& address) {
  // An address asked before any answer from it stays in asked_, and Heard copies that into the
  // device's asked flag when the device appears.
  if (!sink_ || !asked_.insert(address).second) return;
  const auto known = devices_.find(address);
  if (known == devices_.end()) return;
  known->second.asked = true;
  // Facts are still empty while the description is unfetched; Described tells them later because
  // asked is now set.
  if (!known->second.facts.Empty()) sink_->Told(*this, address, known->second.facts);
}

void SsdpMethod::Stop() {
  ++generation_;
  sink_ = nullptr;
  repeat_.stop();
  listen_.stop();
  if (socket_) {
    QUdpSocket* const socket = std::exchange(socket_, nullptr);
    disconnect(socket, nullptr, this, nullptr);
    socket->close();
    // Possibly inside its own readyRead.
    socket->deleteLater();
  }
  for (auto& [id, fetch] : running_) {
    fetch->Cancel();
    // Possibly called from within that fetch's own callback.
    fetch->deleteLater();
  }
  running_.clear();
  waiting_.clear();
  devices_.clear();
  asked_.clear();
  // The next run starts with a fresh datagram budget.
  budget_.Reset();
}

void SsdpMethod::Send() {
  if (!socket_) return;
  // A datagram that cannot be sent now is lost like one dropped on the way.
  socket_->writeDatagram(search_.data(), static_cast<qint64>(search_.size()),
                         QHostAddress(QString::fromStdString(options_.destination)), options_.port);
}

void SsdpMethod::ReadPending() {
  QUdpSocket* const socket = socket_;
  const unsigned generation = generation_;
  // Each turn checks the socket and generation again, because Heard calls into the sink, which may
  // stop or restart this method.
  for (int read = 0; socket && socket_ == socket && generation == generation_ && socket->hasPendingDatagrams();
       ++read) {
    if (read == DatagramBudget::kPerWake) {
      // A flood: the rest after the event loop's turn.
      QTimer::singleShot(0, this, [this, socket = QPointer<QUdpSocket>(socket)] {
        if (socket && socket == socket_) ReadPending();
      });
      return;
    }
    QHostAddress sender;
    const qint64 n = socket->readDatagram(buffer_.data(), static_cast<qint64>(buffer_.size()), &sender);
    // A read error ends this wake-up's reading.
    if (n < 0) break;
    bool ok = false;
    const quint32 from = sender.toIPv4Address(&ok);
    // Senders without an IPv4 address are skipped.
    if (!ok) continue;
    const std::string address = Ipv4Address::FromHostOrder(from).Text();
    // Datagrams that Admitted refuses for this sender and budget_ are dropped before parsing.
    if (!MulticastSocket::Admitted(*socket, budget_, address)) continue;
    // A datagram that filled the buffer was larger than any answer may be: Parse refuses it.
    const auto answer = SsdpAnswer::Parse(std::string_view(buffer_.data(), static_cast<std::size_t>(n)));
    if (answer) Heard(address, *answer);
  }
}

void SsdpMethod::EndListening() {
  repeat_.stop();
  listen_.stop();
  if (socket_) {
    QUdpSocket* const socket = std::exchange(socket_, nullptr);
    disconnect(socket, nullptr, this, nullptr);
    socket->close();
    socket->deleteLater();
  }
  IdleIfDone();
}

void SsdpMethod::Heard(const std::string& address, const SsdpAnswer::Answer& answer) {
  if (!sink_) return;
  auto known = devices_.find(address);
  if (known == devices_.end()) {
    // A flood of forged answers costs bounded memory.
    if (devices_.size() >= options_.maxDevices) return;
    known = devices_.try_emplace(address).first;
    known->second.asked = asked_.contains(address);
    const unsigned generation = generation_;
    DeviceSighting sighting;
    sighting.ipv4 = address;
    sink_->Found(*this, sighting);
    // Found may re-enter Stop or Start, which clears devices_, so the entry is looked up again
    // rather than trusted.
    if (generation != generation_) return;
    known = devices_.find(address);
    if (known == devices_.end()) return;
  }
  Device& device = known->second;
  // fetching is never cleared within a run, so each device's description is fetched at most once;
  // answers to the repeated search add nothing.
  if (device.fetching) return;
  // The description is asked of the device that answered and of no other
  // machine: an answer does not get to send this side elsewhere.
  std::string scheme, path;
  int port = 0;
  // 80 is the port assumed when LOCATION gives none, and a scheme other than http drops the
  // answer.
  if (!HttpHead::SameDevice(answer.location, address, "http", 80, scheme, port, path) || scheme != "http") return;
  device.fetching = true;
  waiting_.push_back(Fetch{address, port, path});
  Pump();
}

void SsdpMethod::Pump() {
  while (running_.size() < options_.maxFetches && !waiting_.empty()) {
    Fetch fetch = std::move(waiting_.front());
    waiting_.pop_front();
    // The id finds this fetch in running_, and the captured generation lets Described ignore
    // results from an earlier run.
    const unsigned id = ++nextFetch_;
    const unsigned generation = generation_;
    const std::string address = fetch.address;
    auto* http = new HttpIdentityFetch(
        fetch.address, "http", fetch.port, options_.fetch,
        [this, generation, id, address](const HttpIdentityFetch::Result& result) {
          Described(generation, id, address, result);
        },
        this);
    http->SetPath(fetch.path);
    running_.emplace(id, http);
    http->Start();
  }
}

void SsdpMethod::Described(unsigned generation, unsigned id, const std::string& address,
                           const HttpIdentityFetch::Result& result) {
  if (generation != generation_ || !sink_) return;
  const auto running = running_.find(id);
  if (running == running_.end()) return;
  // Deletion is deferred because this code runs inside the fetch's own callback.
  running->second->deleteLater();
  running_.erase(running);
  // The slot is freed before parsing, so the next waiting fetch starts right away.
  Pump();
  const std::optional<UpnpDescription::Device> description = UpnpDescription::Parse(result.body);
  const auto known = devices_.find(address);
  // A body that does not parse, or facts that are all empty, report nothing but still reach
  // IdleIfDone.
  if (description && known != devices_.end()) {
    const DeviceIdentity facts = Facts(*description);
    if (!facts.Empty()) {
      known->second.facts = facts;
      // asked is copied before Found because Found may clear devices_ and leave known dangling.
      const bool asked = known->second.asked;
      DeviceSighting sighting;
      sighting.ipv4 = address;
      sighting.facts = facts;
      sink_->Found(*this, sighting);
      if (generation != generation_) return;
      // An address not yet asked gets these stored facts later, from Ask.
      if (asked) sink_->Told(*this, address, facts);
      if (generation != generation_) return;
    }
  }
  IdleIfDone();
}

void SsdpMethod::IdleIfDone() {
  // Idle goes only to a current sink, once Busy reports nothing left pending.
  if (sink_ && !Busy()) sink_->Idle(*this);
}
