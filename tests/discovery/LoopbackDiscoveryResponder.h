#pragma once

#include <QObject>
#include <QUdpSocket>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Plays the devices of a loopback "network" answering a WS-Discovery Probe:
// listens on 127.0.0.1 (or ::1) and answers each Probe by unicast to its sender, each
// answer from the address of the device that sends it. Runs on the test's
// thread.
class LoopbackDiscoveryResponder : public QObject {
 public:
  struct Device {
    std::string from;   // the address its answer comes from
    std::string xaddr;  // empty: none
    std::string name, hardware, location;
    std::string endpoint;
  };

  LoopbackDiscoveryResponder();
  ~LoopbackDiscoveryResponder() override;

  bool Listen(const std::string& address = "127.0.0.1");
  quint16 Port() const { return socket_.localPort(); }
  // Answered for every Probe, in this order.
  void Add(Device device) { devices_.push_back(std::move(device)); }
  // Sent for every Probe before the devices' answers: garbage, a DTD, a giant
  // datagram...; "{id}" becomes the Probe's MessageID.
  void AddRaw(std::string datagram) { raw_.push_back(std::move(datagram)); }

  const std::vector<std::string>& Probes() const { return probes_; }
  // The MessageID of a Probe.
  static std::string MessageIdOf(const std::string& probe);
  static std::string Matches(const std::string& relatesTo, const std::vector<Device>& devices);

 private:
  void Read();
  void Send(const std::string& from, const std::string& datagram, const QHostAddress& to, quint16 port);

  QUdpSocket socket_;
  std::vector<Device> devices_;
  std::vector<std::string> raw_;
  std::vector<std::string> probes_;
  std::map<std::string, std::unique_ptr<QUdpSocket>> senders_;  // one per address answered from
};
