#pragma once

#include <QHostAddress>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "discovery/DatagramBudget.h"
#include "discovery/ProbeMatches.h"

class QUdpSocket;

// The WS-Discovery side of a sweep: one Probe, sent twice a moment apart as
// WS-Discovery repeats what it sends over UDP, over IPv4 from a socket bound
// to the adapter's address with that address as the multicast interface, and
// over IPv6 from one bound to its link-local address with its index as the
// multicast interface, each with a hop limit of 1 and no loopback of our own
// multicast; then the ProbeMatches that answer it, for a short while (devices
// answer within half a second). Either family alone is enough. Each datagram
// is read into a buffer of ProbeMatches::kMaxDatagram (and a byte to tell a
// larger one apart); at most kMaxDatagrams are parsed per Probe (DatagramBudget). Lives on the
// controller's thread.
class WsDiscoveryClient : public QObject {
 public:
  struct Settings {
    std::string source;  // the adapter's IPv4 address, dotted; empty: no IPv4 Probe
    std::string destination = "239.255.255.250";
    quint16 port = 3702;
    std::string source6;  // the adapter's IPv6 link-local address; empty: no IPv6 Probe
    int index6 = 0;       // the adapter's index, its zone
    std::string destination6 = "ff02::c";
    quint16 port6 = 3702;
    std::chrono::milliseconds repeatAfter{100};
    std::chrono::milliseconds listenFor{600};  // after the second Probe
  };
  static constexpr int kMaxDatagrams = 1024;
  // Matches parsed per device (it repeats itself over UDP), and devices heard.
  static constexpr int kDatagramsPerSource = 8;
  static constexpr std::size_t kMaxSources = 256;

  // A device's match, and the address it belongs to: the one it came from,
  // dotted IPv4 or IPv6 text (without a zone).
  using Matched = std::function<void(const std::string& address, const ProbeMatches::Match& match)>;
  // Listening ended.
  using Finished = std::function<void()>;

  explicit WsDiscoveryClient(QObject* parent = nullptr);
  ~WsDiscoveryClient() override;

  // Stops whatever an earlier Start began, then sends the Probe. False when no
  // socket could be made or bound for either family (nothing is called back
  // then).
  bool Start(const Settings& settings, Matched matched, Finished finished);
  // Ends listening at once; neither callback is called again.
  void Stop();
  bool Listening() const { return !sockets_.empty(); }
  // The MessageID of the last Probe, urn:uuid:...
  const std::string& MessageId() const { return messageId_; }
  // Datagrams read since Start.
  int Datagrams() const { return budget_.Admitted(); }

 private:
  struct Target {
    QUdpSocket* socket;
    QHostAddress destination;
    quint16 port;
  };

  bool Open(const QHostAddress& source, QHostAddress destination, quint16 port, int index);
  void Send();
  void ReadPending(QUdpSocket* socket);
  void End();

  Settings settings_;
  Matched matched_;
  Finished finished_;
  std::vector<Target> sockets_;
  unsigned generation_ = 0;
  QTimer repeat_;
  QTimer listen_;
  std::string messageId_;
  std::string probe_;
  std::string buffer_;
  DatagramBudget budget_{kDatagramsPerSource, kMaxSources, kMaxDatagrams};
};
