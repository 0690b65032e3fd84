#include "LoopbackSsdpResponder.h"

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QNetworkProxy>

LoopbackSsdpResponder::LoopbackSsdpResponder() {
  socket_.setProxy(QNetworkProxy::NoProxy);
  connect(&socket_, &QUdpSocket::readyRead, this, &LoopbackSsdpResponder::Read);
}

LoopbackSsdpResponder::~LoopbackSsdpResponder() = default;

bool LoopbackSsdpResponder::Listen() { return socket_.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0); }

std::string LoopbackSsdpResponder::Answer(const std::string& location, const std::string& usn) {
  return "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nEXT:\r\nLOCATION: " + location +
         "\r\nSERVER: Linux/5.10 UPnP/1.0 TestCam/1.0\r\nST: upnp:rootdevice\r\nUSN: " + usn + "\r\n\r\n";
}

void LoopbackSsdpResponder::Read() {
  while (socket_.hasPendingDatagrams()) {
    const QNetworkDatagram datagram = socket_.receiveDatagram();
    searches_.push_back(datagram.data().toStdString());
    for (const auto& [from, answer] : answers_) {
      std::unique_ptr<QUdpSocket>& sender = senders_[from];
      if (!sender) {
        sender = std::make_unique<QUdpSocket>();
        sender->setProxy(QNetworkProxy::NoProxy);
        if (!sender->bind(QHostAddress(QString::fromStdString(from)), 0)) continue;
      }
      sender->writeDatagram(answer.data(), static_cast<qint64>(answer.size()), datagram.senderAddress(),
                            static_cast<quint16>(datagram.senderPort()));
    }
  }
}
