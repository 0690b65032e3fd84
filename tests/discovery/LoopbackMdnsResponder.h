#pragma once

#include <QObject>
#include <QUdpSocket>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Plays the multicast DNS responders of a loopback "network": listens on one
// loopback address (127.0.0.1 or ::1) and answers each query by unicast to
// its sender, each answer from the address of the device that sends it, as
// responders answer a query from a port other than 5353. Runs on the test's
// thread.
class LoopbackMdnsResponder : public QObject {
 public:
  explicit LoopbackMdnsResponder(std::string address);
  ~LoopbackMdnsResponder() override;

  bool Listen();
  quint16 Port() const { return socket_.localPort(); }
  // Sent from `from` for every query, in the order added.
  void Add(std::string from, std::vector<std::uint8_t> datagram);

  const std::vector<std::vector<std::uint8_t>>& Queries() const { return queries_; }

 private:
  void Read();

  std::string address_;
  QUdpSocket socket_;
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> answers_;
  std::vector<std::vector<std::uint8_t>> queries_;
  std::map<std::string, std::unique_ptr<QUdpSocket>> senders_;  // one per address answered from
};
