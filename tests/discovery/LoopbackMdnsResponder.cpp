#include "LoopbackMdnsResponder.h"

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QNetworkProxy>
#include <utility>

LoopbackMdnsResponder::LoopbackMdnsResponder(std::string address) : address_(std::move(address)) {
  socket_.setProxy(QNetworkProxy::NoProxy);
  connect(&socket_, &QUdpSocket::readyRead, this, &LoopbackMdnsResponder::Read);
}

LoopbackMdnsResponder::~LoopbackMdnsResponder() = default;

bool LoopbackMdnsResponder::Listen() { return socket_.bind(QHostAddress(QString::fromStdString(address_)), 0); }

void LoopbackMdnsResponder::Add(std::string from, std::vector<std::uint8_t> datagram) {
  answers_.emplace_back(std::move(from), std::move(datagram));
}

void LoopbackMdnsResponder::Read() {
  while (socket_.hasPendingDatagrams()) {
    const QNetworkDatagram datagram = socket_.receiveDatagram();
    const QByteArray bytes = datagram.data();
    queries_.emplace_back(bytes.begin(), bytes.end());
    for (const auto& [from, answer] : answers_) {
      std::unique_ptr<QUdpSocket>& sender = senders_[from];
      if (!sender) {
        sender = std::make_unique<QUdpSocket>();
        sender->setProxy(QNetworkProxy::NoProxy);
        if (!sender->bind(QHostAddress(QString::fromStdString(from)), 0)) {
          sender.reset();
          continue;
        }
      }
      sender->writeDatagram(reinterpret_cast<const char*>(answer.data()), static_cast<qint64>(answer.size()),
                            datagram.senderAddress(), static_cast<quint16>(datagram.senderPort()));
    }
  }
}
