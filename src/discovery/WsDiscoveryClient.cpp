#include "discovery/WsDiscoveryClient.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <QHostAddress>
#include <QNetworkProxy>
#include <QPointer>
#include <QUdpSocket>
#include <QUuid>
#include <QVariant>
#include <algorithm>
#include <array>
#include <iterator>
#include <optional>
#include <utility>

#include "base/Ipv4Address.h"
#include "base/Ipv6Address.h"
#include "discovery/MulticastSocket.h"

WsDiscoveryClient::WsDiscoveryClient(QObject* parent) : QObject(parent) {
  repeat_.setSingleShot(true);
  listen_.setSingleShot(true);
  connect(&repeat_, &QTimer::timeout, this, [this] {
    Send();
    listen_.start(settings_.listenFor);
  });
  connect(&listen_, &QTimer::timeout, this, &WsDiscoveryClient::End);
}

WsDiscoveryClient::~WsDiscoveryClient() { Stop(); }

bool WsDiscoveryClient::Start(const Settings& settings, Matched matched, Finished finished) {
  Stop();
  settings_ = settings;
  budget_.Reset();
  if (const std::optional<Ipv4Address> source = Ipv4Address::Parse(settings.source))
    Open(QHostAddress(source->HostOrder()), QHostAddress(QString::fromStdString(settings.destination)), settings.port,
         0);
  if (!settings.source6.empty())
    Open(QHostAddress(QString::fromStdString(settings.source6)),
         QHostAddress(QString::fromStdString(settings.destination6)), settings.port6, settings.index6);
  if (sockets_.empty()) return false;

  matched_ = std::move(matched);
  finished_ = std::move(finished);
  messageId_ = "urn:uuid:" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
  probe_ = ProbeMatches::Probe(messageId_);
  buffer_.assign(ProbeMatches::kMaxDatagram + 1, '\0');
  Send();
  repeat_.start(settings.repeatAfter);
  return true;
}

bool WsDiscoveryClient::Open(const QHostAddress& source, QHostAddress destination, quint16 port, int index) {
  // The Probe goes no further than its own link.
  QUdpSocket* const socket = MulticastSocket::Open(this, source, destination, index, 1);
  if (!socket) return false;
  connect(socket, &QUdpSocket::readyRead, this, [this, socket] { ReadPending(socket); });
  sockets_.push_back({socket, destination, port});
  return true;
}

void WsDiscoveryClient::Stop() {
  ++generation_;
  repeat_.stop();
  listen_.stop();
  matched_ = nullptr;
  finished_ = nullptr;
  for (const Target& target : std::exchange(sockets_, {})) {
    disconnect(target.socket, nullptr, this, nullptr);
    target.socket->close();
    target.socket->deleteLater();
  }
}

void WsDiscoveryClient::Send() {
  for (const Target& target : sockets_) {
    // A datagram that cannot be sent now is lost like one dropped on the way.
    target.socket->writeDatagram(probe_.data(), static_cast<qint64>(probe_.size()), target.destination, target.port);
  }
}

void WsDiscoveryClient::ReadPending(QUdpSocket* socket) {
  const unsigned generation = generation_;
  for (int read = 0; generation == generation_ && socket->hasPendingDatagrams(); ++read) {
    if (read == DatagramBudget::kPerWake) {
      // A flood: the rest after the event loop's turn.
      QTimer::singleShot(0, this, [this, generation, socket = QPointer<QUdpSocket>(socket)] {
        if (socket && generation == generation_) ReadPending(socket);
      });
      return;
    }
    QHostAddress sender;
    const qint64 n = socket->readDatagram(buffer_.data(), static_cast<qint64>(buffer_.size()), &sender);
    if (n < 0) break;
    if (!MulticastSocket::Admitted(*socket, budget_, MulticastSocket::SenderText(sender))) continue;
    // A datagram that filled the buffer was larger than any ProbeMatches may be: Parse refuses it.
    const std::string_view datagram(buffer_.data(), static_cast<std::size_t>(n));
    const auto matches = ProbeMatches::Parse(datagram, messageId_);
    if (!matches) continue;
    // A match belongs to the device that sent it: its XAddrs may name any
    // address (a second interface, a factory address, or another device's),
    // and a row must never take a name some other machine claimed for it.
    const std::string address = MulticastSocket::SenderText(sender);
    for (const ProbeMatches::Match& match : *matches) {
      if (address.empty() || !matched_) continue;
      // The callback may stop this client.
      Matched matched = matched_;
      matched(address, match);
      if (generation != generation_) return;
    }
  }
}

void WsDiscoveryClient::End() {
  Finished finished = std::move(finished_);
  Stop();
  if (finished) finished();
}
