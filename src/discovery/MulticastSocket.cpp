#include "discovery/MulticastSocket.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <QNetworkProxy>
#include <QUdpSocket>
#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <optional>

#include "base/Ipv4Address.h"
#include "base/Ipv6Address.h"
#include "link/LinkAdapter.h"

QUdpSocket* MulticastSocket::Open(QObject* parent, QHostAddress source, QHostAddress& destination, int index,
                                  int hops) {
  if (source.isNull() || destination.isNull()) return nullptr;
  const bool v6 = source.protocol() == QAbstractSocket::IPv6Protocol;
  if (v6 && source.isLinkLocal()) source.setScopeId(QString::number(index));
  if (v6 && destination.isMulticast()) destination.setScopeId(QString::number(index));
  auto* socket = new QUdpSocket(parent);
  socket->setProxy(QNetworkProxy::NoProxy);
  if (!socket->bind(source, 0)) {
    delete socket;
    return nullptr;
  }
  const int fd = static_cast<int>(socket->socketDescriptor());
  bool set = false;
  if (v6) {
    const unsigned via = static_cast<unsigned>(index);
    set = ::setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, &via, sizeof via) == 0;
  } else {
    const in_addr via = Ipv4Address::FromHostOrder(source.toIPv4Address()).ToInAddr();
    set = ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &via, sizeof via) == 0;
  }
  if (!set) {
    delete socket;
    return nullptr;
  }
  socket->setSocketOption(QAbstractSocket::MulticastTtlOption, hops);
  socket->setSocketOption(QAbstractSocket::MulticastLoopbackOption, 0);
  return socket;
}

std::string MulticastSocket::SenderText(const QHostAddress& sender) {
  bool ok = false;
  const quint32 v4 = sender.toIPv4Address(&ok);
  if (ok) return Ipv4Address::FromHostOrder(v4).Text();
  if (sender.protocol() != QAbstractSocket::IPv6Protocol) return {};
  const Q_IPV6ADDR raw = sender.toIPv6Address();
  std::array<std::uint8_t, Ipv6Address::kSize> bytes{};
  std::copy(std::begin(raw.c), std::end(raw.c), bytes.begin());
  return Ipv6Address(bytes).Text();
}

std::string MulticastSocket::SourceAddress(const std::string& adapter, const std::string& first) {
  std::string error;
  const std::optional<LinkAdapter> found = LinkAdapter::Find(adapter, error);
  if (!found || found->networks.empty()) return {};
  const Ipv4Address onTarget = found->SenderFor(Ipv4Address::Parse(first).value_or(Ipv4Address()));
  return (onTarget.IsZero() ? found->networks.front().address : onTarget).Text();
}
