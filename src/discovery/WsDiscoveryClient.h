#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <string>

#include "discovery/ProbeMatches.h"

class QUdpSocket;

// The WS-Discovery side of a sweep: one Probe, sent twice a moment apart as
// WS-Discovery repeats what it sends over UDP, from a socket bound to the
// adapter's address with that address as the multicast interface, TTL 1 and
// no loopback of our own multicast; then the ProbeMatches that answer it, for
// a short while (devices answer within half a second). Each datagram is read
// into a buffer of ProbeMatches::kMaxDatagram (and a byte to tell a larger one
// apart); at most kMaxDatagrams are read per Probe. Lives on the controller's
// thread.
class WsDiscoveryClient : public QObject {
 public:
  struct Settings {
    std::string source;  // the adapter's IPv4 address, dotted
    std::string destination = "239.255.255.250";
    quint16 port = 3702;
    std::chrono::milliseconds repeatAfter{100};
    std::chrono::milliseconds listenFor{600};  // after the second Probe
  };
  static constexpr int kMaxDatagrams = 1024;

  // A device's match, and the address it belongs to: the one it came from.
  using Matched = std::function<void(const std::string& address, const ProbeMatches::Match& match)>;
  // Listening ended.
  using Finished = std::function<void()>;

  explicit WsDiscoveryClient(QObject* parent = nullptr);
  ~WsDiscoveryClient() override;

  // Stops whatever an earlier Start began, then sends the Probe. False when no
  // socket could be made or bound there (nothing is called back then).
  bool Start(const Settings& settings, Matched matched, Finished finished);
  // Ends listening at once; neither callback is called again.
  void Stop();
  bool Listening() const { return socket_ != nullptr; }
  // The MessageID of the last Probe, urn:uuid:...
  const std::string& MessageId() const { return messageId_; }
  // Datagrams read since Start.
  int Datagrams() const { return datagrams_; }

 private:
  void Send();
  void ReadPending();
  void End();

  Settings settings_;
  Matched matched_;
  Finished finished_;
  QUdpSocket* socket_ = nullptr;
  QTimer repeat_;
  QTimer listen_;
  std::string messageId_;
  std::string probe_;
  std::string buffer_;
  int datagrams_ = 0;
};
