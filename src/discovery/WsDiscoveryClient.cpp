#include "discovery/WsDiscoveryClient.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <QHostAddress>
#include <QNetworkProxy>
#include <QUdpSocket>
#include <QUuid>
#include <QVariant>
#include <optional>
#include <utility>

#include "base/Ipv4Address.h"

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
  datagrams_ = 0;
  const std::optional<Ipv4Address> source = Ipv4Address::Parse(settings.source);
  if (!source) return false;

  auto* socket = new QUdpSocket(this);
  socket->setProxy(QNetworkProxy::NoProxy);
  if (!socket->bind(QHostAddress(source->HostOrder()), 0)) {
    delete socket;
    return false;
  }
  // The Probe leaves through the chosen adapter only, and goes no further
  // than its own link.
  const in_addr via = source->ToInAddr();
  const int fd = static_cast<int>(socket->socketDescriptor());
  if (::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &via, sizeof via) != 0) {
    delete socket;
    return false;
  }
  socket->setSocketOption(QAbstractSocket::MulticastTtlOption, 1);
  socket->setSocketOption(QAbstractSocket::MulticastLoopbackOption, 0);

  socket_ = socket;
  matched_ = std::move(matched);
  finished_ = std::move(finished);
  messageId_ = "urn:uuid:" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
  probe_ = ProbeMatches::Probe(messageId_);
  buffer_.assign(ProbeMatches::kMaxDatagram + 1, '\0');
  connect(socket_, &QUdpSocket::readyRead, this, &WsDiscoveryClient::ReadPending);
  Send();
  repeat_.start(settings.repeatAfter);
  return true;
}

void WsDiscoveryClient::Stop() {
  repeat_.stop();
  listen_.stop();
  matched_ = nullptr;
  finished_ = nullptr;
  if (!socket_) return;
  QUdpSocket* const socket = std::exchange(socket_, nullptr);
  disconnect(socket, nullptr, this, nullptr);
  socket->close();
  socket->deleteLater();
}

void WsDiscoveryClient::Send() {
  if (!socket_) return;
  // A datagram that cannot be sent now is lost like one dropped on the way.
  socket_->writeDatagram(probe_.data(), static_cast<qint64>(probe_.size()),
                         QHostAddress(QString::fromStdString(settings_.destination)), settings_.port);
}

void WsDiscoveryClient::ReadPending() {
  QUdpSocket* const socket = socket_;
  while (socket && socket_ == socket && socket->hasPendingDatagrams()) {
    if (++datagrams_ > kMaxDatagrams) return End();
    QHostAddress sender;
    const qint64 n = socket->readDatagram(buffer_.data(), static_cast<qint64>(buffer_.size()), &sender);
    if (n < 0) break;
    // A datagram that filled the buffer was larger than any ProbeMatches may be: Parse refuses it.
    const std::string_view datagram(buffer_.data(), static_cast<std::size_t>(n));
    const auto matches = ProbeMatches::Parse(datagram, messageId_);
    if (!matches) continue;
    // A match belongs to the device that sent it: its XAddrs may name any
    // address (a second interface, a factory address, or another device's),
    // and a row must never take a name some other machine claimed for it.
    bool ok = false;
    const quint32 from = sender.toIPv4Address(&ok);
    const std::string address = ok ? Ipv4Address::FromHostOrder(from).Text() : std::string();
    for (const ProbeMatches::Match& match : *matches) {
      if (address.empty() || !matched_) continue;
      // The callback may stop this client.
      Matched matched = matched_;
      matched(address, match);
      if (socket_ != socket) return;
    }
  }
}

void WsDiscoveryClient::End() {
  Finished finished = std::move(finished_);
  Stop();
  if (finished) finished();
}
