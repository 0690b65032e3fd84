#include "discovery/MdnsMethod.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <QHostAddress>
#include <QNetworkProxy>
#include <QPointer>
#include <QUdpSocket>
#include <algorithm>
#include <array>
#include <utility>

#include "base/Ipv4Address.h"
#include "base/Ipv6Address.h"
#include "base/UntrustedText.h"
#include "discovery/DiscoverySink.h"
#include "discovery/MulticastSocket.h"
#include "link/LinkAdapter.h"

namespace {

constexpr std::array kTells{DeviceField::Name, DeviceField::Model, DeviceField::Serial, DeviceField::Maker};

constexpr std::string_view kServiceList = "_services._dns-sd._udp.local";
// Besides the generic types, those registered for network video products in
// the IANA Service Name and Transport Protocol Port Number Registry
// (axis-video; psia, the Physical Security Interoperability Alliance's
// devices), which is also what open-source home-automation discovery
// integrations browse for cameras.
constexpr std::array<std::string_view, 6> kServiceTypes{
    kServiceList,        "_http._tcp.local",       "_rtsp._tcp.local",
    "_onvif._tcp.local", "_axis-video._tcp.local", "_psia._tcp.local",
};

// The TXT keys (RFC 6763 6.4: compared without case) that name a model, a
// serial number or a maker, as devices and printers commonly spell them.
struct TextKey {
  std::string_view key;
  DeviceField field;
};
constexpr std::array<TextKey, 10> kTextKeys{{
    {"model", DeviceField::Model},
    {"md", DeviceField::Model},
    {"modelname", DeviceField::Model},
    {"ty", DeviceField::Model},
    {"serial", DeviceField::Serial},
    {"sn", DeviceField::Serial},
    {"serialnumber", DeviceField::Serial},
    {"manufacturer", DeviceField::Maker},
    {"mf", DeviceField::Maker},
    {"vendor", DeviceField::Maker},
}};

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

bool EndsWith(std::string_view name, std::string_view suffix) {
  return name.size() >= suffix.size() && SameName(name.substr(name.size() - suffix.size()), suffix);
}

// "Front door._http._tcp.local" -> "Front door": the name in front of the
// service type's "_service._tcp" or "._udp" (an instance's own label may hold
// dots). Empty when the name has no such part.
std::string_view InstanceOf(std::string_view name) {
  std::string lowered(name);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), Lower);
  std::size_t protocol = lowered.find("._tcp.");
  if (protocol == std::string::npos) protocol = lowered.find("._udp.");
  if (protocol == std::string::npos || protocol == 0) return {};
  const std::size_t service = lowered.rfind("._", protocol - 1);
  if (service == std::string::npos || service == 0) return {};
  return name.substr(0, service);
}

// An address a device may state for its own host: none that no device holds.
bool Usable(Ipv4Address address) {
  const std::uint8_t first = address.Octet(0);
  return first != 0 && first != 127 && first < 224;
}

}  // namespace

MdnsMethod::MdnsMethod(Options options, QObject* parent) : QObject(parent), options_(std::move(options)) {
  if (!options_.sourceAddress) options_.sourceAddress = MulticastSocket::SourceAddress;
  if (!options_.linkLocal) options_.linkLocal = LinkLocalAddress::Find;
  repeat_.setSingleShot(true);
  listen_.setSingleShot(true);
  connect(&repeat_, &QTimer::timeout, this, [this] {
    Send();
    listen_.start(options_.listenFor);
  });
  connect(&listen_, &QTimer::timeout, this, &MdnsMethod::End);
}

MdnsMethod::~MdnsMethod() { Stop(); }

std::span<const DeviceField> MdnsMethod::Tells() const { return kTells; }

std::span<const std::string_view> MdnsMethod::ServiceTypes() { return kServiceTypes; }

std::string MdnsMethod::Unavailable(const DiscoveryPlan& plan) const {
  if (plan.adapter.empty()) return "no adapter chosen to send the queries on";
  if (options_.sourceAddress(plan.adapter, plan.first).empty() && !options_.linkLocal(plan.adapter))
    return "the adapter " + plan.adapter + " has neither an IPv4 address nor an IPv6 link-local address to ask from";
  return {};
}

void MdnsMethod::Start(const DiscoveryPlan& plan, DiscoverySink& sink) {
  Stop();
  if (plan.adapter.empty()) return;
  sink_ = &sink;
  budget_.Reset();
  query_ = DnsSdMessage::Query(kServiceTypes);
  buffer_.assign(kMaxDatagram + 1, '\0');
  if (const std::string source = options_.sourceAddress(plan.adapter, plan.first); !source.empty())
    Open(QString::fromStdString(source), QString::fromStdString(options_.destination4), options_.port4, 0);
  if (const std::optional<LinkLocalAddress> own = options_.linkLocal(plan.adapter))
    Open(QString::fromStdString(own->address.Text()), QString::fromStdString(options_.destination6), options_.port6,
         own->index);
  if (sockets_.empty()) return;
  Send();
  repeat_.start(options_.repeatAfter);
}

void MdnsMethod::Stop() {
  ++generation_;
  repeat_.stop();
  listen_.stop();
  Close();
  sink_ = nullptr;
  devices_.clear();
}

bool MdnsMethod::Open(const QString& source, const QString& destination, quint16 port, int index) {
  QHostAddress to(destination);
  // A group of link scope goes no further than its own link whatever the hop
  // limit, and 255 is what responders expect of multicast DNS (RFC 6762 11).
  QUdpSocket* const socket = MulticastSocket::Open(this, QHostAddress(source), to, index, 255);
  if (!socket) return false;
  connect(socket, &QUdpSocket::readyRead, this, [this, socket] { Read(socket); });
  sockets_.push_back({socket, to, port});
  return true;
}

void MdnsMethod::Close() {
  for (const Target& target : std::exchange(sockets_, {})) {
    disconnect(target.socket, nullptr, this, nullptr);
    target.socket->close();
    target.socket->deleteLater();
  }
}

void MdnsMethod::Send() {
  for (const Target& target : sockets_) {
    // A datagram that cannot be sent now is lost like one dropped on the way.
    target.socket->writeDatagram(reinterpret_cast<const char*>(query_.data()), static_cast<qint64>(query_.size()),
                                 target.destination, target.port);
  }
}

void MdnsMethod::Read(QUdpSocket* socket) {
  const unsigned generation = generation_;
  for (int read = 0; generation == generation_ && socket->hasPendingDatagrams(); ++read) {
    if (read == DatagramBudget::kPerWake) {
      // A flood: the rest after the event loop's turn.
      QTimer::singleShot(0, this, [this, generation, socket = QPointer<QUdpSocket>(socket)] {
        if (socket && generation == generation_) Read(socket);
      });
      return;
    }
    QHostAddress sender;
    const qint64 n = socket->readDatagram(buffer_.data(), static_cast<qint64>(buffer_.size()), &sender);
    if (n < 0) break;
    const std::string from = MulticastSocket::SenderText(sender);
    if (static_cast<std::size_t>(n) > kMaxDatagram || from.empty() ||
        !MulticastSocket::Admitted(*socket, budget_, from)) {
      continue;
    }
    const auto records = DnsSdMessage::Parse(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(buffer_.data()), static_cast<std::size_t>(n)));
    if (records) Heard(from, *records);
  }
}

void MdnsMethod::Heard(const std::string& from, std::span<const DnsSdMessage::Record> records) {
  if (!sink_) return;
  const DeviceSighting heard = Sighting(records, from);
  auto known = devices_.find(from);
  const bool fresh = known == devices_.end();
  if (fresh) {
    // A flood of forged senders costs bounded memory.
    if (devices_.size() >= options_.maxDevices) return;
    known = devices_.emplace(from, heard).first;
  } else {
    // What a device said first stands; a later response only fills gaps.
    DeviceSighting& device = known->second;
    const DeviceSighting before = device;
    if (device.ipv4.empty()) device.ipv4 = heard.ipv4;
    for (const DeviceFieldInfo& info : kDeviceFields) {
      if (device.facts.Get(info.field).empty() && !heard.facts.Get(info.field).empty())
        device.facts.Set(info.field, heard.facts.Get(info.field));
    }
    if (device.ipv4 == before.ipv4 && device.facts == before.facts) return;
  }
  const DeviceSighting device = known->second;
  const unsigned generation = generation_;
  sink_->Found(*this, device);
  // Told stays for a device heard over IPv4: the address the sweep files it at.
  if (generation != generation_ || !sink_ || !device.ipv6.empty() || device.facts.Empty()) return;
  sink_->Told(*this, device.ipv4, device.facts);
}

void MdnsMethod::End() {
  DiscoverySink* const sink = sink_;
  const unsigned generation = ++generation_;
  repeat_.stop();
  listen_.stop();
  Close();
  if (sink && generation == generation_) sink->Idle(*this);
}

DeviceSighting MdnsMethod::Sighting(std::span<const DnsSdMessage::Record> records, const std::string& from) {
  DeviceSighting sighting;
  const std::optional<Ipv6Address> v6 = Ipv4Address::Parse(from) ? std::nullopt : Ipv6Address::Parse(from);
  if (v6) {
    sighting.ipv6 = v6->Text();
  } else {
    sighting.ipv4 = from;
  }

  // The instance: the first a PTR record of a service type names, else the
  // first an SRV or TXT record is about.
  std::string instance;
  std::string_view label;
  for (const DnsSdMessage::Record& r : records) {
    if (r.type != DnsSdMessage::kTypePtr || r.name.empty() || r.name.front() != '_' || SameName(r.name, kServiceList))
      continue;
    if (r.target.size() > r.name.size() + 1 && EndsWith(r.target, "." + r.name)) {
      instance = r.target;
      label = std::string_view(instance).substr(0, instance.size() - r.name.size() - 1);
      break;
    }
  }
  for (const DnsSdMessage::Record& r : records) {
    if (!label.empty()) break;
    if (r.type != DnsSdMessage::kTypeSrv && r.type != DnsSdMessage::kTypeTxt) continue;
    if (!InstanceOf(r.name).empty()) {
      instance = r.name;
      label = InstanceOf(instance);
    }
  }
  sighting.facts.Set(DeviceField::Name, UntrustedText::Clean(label));

  // TXT keys, the instance's own records first.
  for (const bool own : {true, false}) {
    for (const DnsSdMessage::Record& r : records) {
      if (r.type != DnsSdMessage::kTypeTxt || SameName(r.name, instance) != own) continue;
      for (const std::string& text : r.texts) {
        const std::size_t equals = text.find('=');
        if (equals == std::string::npos) continue;
        const std::string_view key = std::string_view(text).substr(0, equals);
        for (const TextKey& known : kTextKeys) {
          if (!SameName(key, known.key) || !sighting.facts.Get(known.field).empty()) continue;
          sighting.facts.Set(known.field,
                             UntrustedText::Clean(std::string_view(text).substr(equals + 1), kMaxValueChars));
        }
      }
    }
  }

  // Over IPv6, the IPv4 address of the device's own host: the host its SRV
  // records name that holds the address it answered from, else the one host
  // they all name. A host its records place elsewhere is another machine's.
  if (v6) {
    std::vector<std::string_view> hosts;
    for (const DnsSdMessage::Record& r : records) {
      if (r.type != DnsSdMessage::kTypeSrv) continue;
      if (std::none_of(hosts.begin(), hosts.end(), [&](std::string_view h) { return SameName(h, r.target); }))
        hosts.push_back(r.target);
    }
    std::string_view own;
    for (const DnsSdMessage::Record& r : records) {
      if (r.type == DnsSdMessage::kTypeAaaa && r.aaaa == v6 &&
          std::any_of(hosts.begin(), hosts.end(), [&](std::string_view h) { return SameName(h, r.name); })) {
        own = r.name;
        break;
      }
    }
    if (own.empty() && hosts.size() == 1) own = hosts.front();
    for (const DnsSdMessage::Record& r : records) {
      if (own.empty()) break;
      if (r.type == DnsSdMessage::kTypeA && r.a && Usable(*r.a) && SameName(r.name, own)) {
        sighting.ipv4 = r.a->Text();
        break;
      }
    }
  }
  return sighting;
}
