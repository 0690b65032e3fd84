#pragma once

#include <QHostAddress>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/DatagramBudget.h"
#include "discovery/DeviceSighting.h"
#include "discovery/DiscoveryMethod.h"
#include "discovery/DnsSdMessage.h"
#include "discovery/LinkLocalAddress.h"

class QUdpSocket;

// Multicast DNS service discovery: PTR queries for the service types cameras
// and recorders announce, sent twice a second apart to 224.0.0.251 and
// [ff02::fb] on the chosen adapter from an ephemeral port, so that responders
// answer by unicast to us (RFC 6762 6.7); then what answers for a while.
// IPv4 needs an address on the adapter, IPv6 its link-local address: either
// alone is enough. A response belongs to the address it came from; at most
// kMaxDatagrams are parsed per run (DatagramBudget), each into kMaxDatagram bytes (and one to
// tell a larger one apart, which is dropped), for at most maxDevices
// addresses. Lives on the controller's thread.
class MdnsMethod : public QObject, public DiscoveryMethod {
 public:
  struct Options {
    std::string destination4 = "224.0.0.251";
    quint16 port4 = 5353;
    std::string destination6 = "ff02::fb";
    quint16 port6 = 5353;
    // The IPv4 address to ask from, for the sweep's adapter and first target;
    // empty for none. Empty function: the adapter's own address on the
    // target's network (LinkAdapter), else its first.
    std::function<std::string(const std::string& adapter, const std::string& first)> sourceAddress;
    // The adapter's IPv6 link-local address and index; nothing for none.
    // Empty function: LinkLocalAddress::Find.
    std::function<std::optional<LinkLocalAddress>(const std::string& adapter)> linkLocal;
    std::chrono::milliseconds repeatAfter{1000};
    std::chrono::milliseconds listenFor{1000};  // after the second query
    std::size_t maxDevices = 256;
  };
  static constexpr int kMaxDatagrams = 1024;
  // Answers parsed per device: a responder answers each query, and announces.
  static constexpr int kDatagramsPerSource = 8;
  static constexpr std::size_t kMaxDatagram = 9000;
  static constexpr std::size_t kMaxValueChars = 64;  // of a TXT value taken as a fact

  explicit MdnsMethod(Options options, QObject* parent = nullptr);
  ~MdnsMethod() override;

  std::string_view Name() const override { return "mDNS"; }
  std::span<const DeviceField> Tells() const override;
  std::string Unavailable(const DiscoveryPlan& plan) const override;
  void Start(const DiscoveryPlan& plan, DiscoverySink& sink) override;
  void Ask(const std::string& /*address*/) override {}
  bool Busy() const override { return !sockets_.empty(); }
  void Stop() override;

  // The service types asked for, dotted ("_http._tcp.local").
  static std::span<const std::string_view> ServiceTypes();
  // What one response tells of the device it came from (from: dotted IPv4 or
  // IPv6 text): the instance name, model, serial and maker its TXT records
  // give, cleaned; for an IPv6 sender, the IPv4 address of its own host. The
  // sighting names from, and never a MAC a record claims.
  static DeviceSighting Sighting(std::span<const DnsSdMessage::Record> records, const std::string& from);
  // Datagrams read since Start.
  int Datagrams() const { return budget_.Admitted(); }

 private:
  bool Open(const QString& source, const QString& destination, quint16 port, int index);
  void Send();
  void Read(QUdpSocket* socket);
  void Heard(const std::string& from, std::span<const DnsSdMessage::Record> records);
  void End();
  void Close();

  struct Target {
    QUdpSocket* socket;
    QHostAddress destination;
    quint16 port;
  };

  Options options_;
  DiscoverySink* sink_ = nullptr;
  unsigned generation_ = 0;
  std::vector<Target> sockets_;
  std::vector<std::uint8_t> query_;
  std::vector<char> buffer_;
  DatagramBudget budget_{kDatagramsPerSource, options_.maxDevices, kMaxDatagrams};
  std::map<std::string, DeviceSighting> devices_;  // by the address heard from
  QTimer repeat_;
  QTimer listen_;
};
