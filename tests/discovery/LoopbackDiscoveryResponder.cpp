#include "LoopbackDiscoveryResponder.h"

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QNetworkProxy>

LoopbackDiscoveryResponder::LoopbackDiscoveryResponder() {
  socket_.setProxy(QNetworkProxy::NoProxy);
  connect(&socket_, &QUdpSocket::readyRead, this, &LoopbackDiscoveryResponder::Read);
}

LoopbackDiscoveryResponder::~LoopbackDiscoveryResponder() = default;

bool LoopbackDiscoveryResponder::Listen(const std::string& address) {
  return socket_.bind(QHostAddress(QString::fromStdString(address)), 0);
}

std::string LoopbackDiscoveryResponder::MessageIdOf(const std::string& probe) {
  const std::size_t tag = probe.find("MessageID>");
  if (tag == std::string::npos) return {};
  const std::size_t start = tag + 10;
  const std::size_t end = probe.find('<', start);
  return end == std::string::npos ? std::string() : probe.substr(start, end - start);
}

std::string LoopbackDiscoveryResponder::Matches(const std::string& relatesTo, const std::vector<Device>& devices) {
  std::string body;
  for (const Device& d : devices) {
    body += "<d:ProbeMatch><wsa:EndpointReference><wsa:Address>" + d.endpoint +
            "</wsa:Address></wsa:EndpointReference><d:Types>dn:NetworkVideoTransmitter</d:Types>"
            "<d:Scopes>onvif://www.onvif.org/type/video_encoder onvif://www.onvif.org/name/" +
            d.name + " onvif://www.onvif.org/hardware/" + d.hardware + " onvif://www.onvif.org/location/" + d.location +
            "</d:Scopes>" + (d.xaddr.empty() ? "" : "<d:XAddrs>" + d.xaddr + "</d:XAddrs>") +
            "<d:MetadataVersion>1</d:MetadataVersion></d:ProbeMatch>";
  }
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" "
         "xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
         "xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\" "
         "xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\">"
         "<SOAP-ENV:Header><wsa:MessageID>urn:uuid:0f0e0d0c-0000-4000-8000-00000000beef</wsa:MessageID>"
         "<wsa:RelatesTo>" +
         relatesTo +
         "</wsa:RelatesTo><wsa:To>http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous</wsa:To>"
         "<wsa:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches</wsa:Action>"
         "</SOAP-ENV:Header><SOAP-ENV:Body><d:ProbeMatches>" +
         body + "</d:ProbeMatches></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

void LoopbackDiscoveryResponder::Read() {
  while (socket_.hasPendingDatagrams()) {
    const QNetworkDatagram datagram = socket_.receiveDatagram();
    const std::string probe = datagram.data().toStdString();
    probes_.push_back(probe);
    const std::string id = MessageIdOf(probe);
    for (std::string raw : raw_) {
      for (std::size_t at = raw.find("{id}"); at != std::string::npos; at = raw.find("{id}")) raw.replace(at, 4, id);
      Send("127.0.0.1", raw, datagram.senderAddress(), static_cast<quint16>(datagram.senderPort()));
    }
    // Devices answering from one address share datagrams, a few matches each.
    for (std::size_t i = 0; i < devices_.size();) {
      std::vector<Device> group{devices_[i++]};
      while (i < devices_.size() && devices_[i].from == group.front().from && group.size() < 16)
        group.push_back(devices_[i++]);
      Send(group.front().from, Matches(id, group), datagram.senderAddress(),
           static_cast<quint16>(datagram.senderPort()));
    }
  }
}

void LoopbackDiscoveryResponder::Send(const std::string& from, const std::string& datagram, const QHostAddress& to,
                                      quint16 port) {
  std::unique_ptr<QUdpSocket>& sender = senders_[from];
  if (!sender) {
    sender = std::make_unique<QUdpSocket>();
    sender->setProxy(QNetworkProxy::NoProxy);
    if (!sender->bind(QHostAddress(QString::fromStdString(from)), 0)) return;
  }
  sender->writeDatagram(datagram.data(), static_cast<qint64>(datagram.size()), to, port);
}
