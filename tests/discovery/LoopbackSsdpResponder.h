#pragma once

#include <QObject>
#include <QUdpSocket>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Plays the UPnP devices of a loopback "network" answering an M-SEARCH:
// listens on 127.0.0.1 and answers each search by unicast to its sender, each
// answer from the address of the device that sends it. Runs on the test's
// thread.
class LoopbackSsdpResponder : public QObject {
 public:
  LoopbackSsdpResponder();
  ~LoopbackSsdpResponder() override;

  bool Listen();
  quint16 Port() const { return socket_.localPort(); }
  // Sent from this address for every search, in this order.
  void Add(const std::string& from, std::string datagram) { answers_.push_back({from, std::move(datagram)}); }

  const std::vector<std::string>& Searches() const { return searches_; }
  // An answer to the search, as a device words it.
  static std::string Answer(const std::string& location, const std::string& usn = "uuid:1::upnp:rootdevice");

 private:
  void Read();

  QUdpSocket socket_;
  std::vector<std::pair<std::string, std::string>> answers_;
  std::vector<std::string> searches_;
  std::map<std::string, std::unique_ptr<QUdpSocket>> senders_;  // one per address answered from
};
