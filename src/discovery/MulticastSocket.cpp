#include "discovery/MulticastSocket.h"

#include <linux/filter.h>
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
#include "discovery/DatagramBudget.h"
#include "link/LinkAdapter.h"

namespace {

// Where the source address lies in the IP header, from the network header:
// a UDP socket's filter runs with the packet at the UDP header.
constexpr std::uint32_t kIpv4Source = static_cast<std::uint32_t>(SKF_NET_OFF) + 12;
constexpr std::uint32_t kIpv6Source = static_cast<std::uint32_t>(SKF_NET_OFF) + 8;

// The words of each source of the socket's family, in network order as the
// filter loads them (host order in the word).
std::vector<std::vector<std::uint32_t>> SourceWords(bool v6, const std::vector<std::string>& sources) {
  std::vector<std::vector<std::uint32_t>> words;
  for (const std::string& source : sources) {
    if (words.size() == DatagramBudget::kMaxFlooders) break;
    std::vector<std::uint32_t> address;
    if (!v6) {
      if (const auto v4 = Ipv4Address::Parse(source)) address.push_back(v4->HostOrder());
    } else if (const auto parsed = Ipv6Address::Parse(source)) {
      const auto& bytes = parsed->Bytes();
      for (std::size_t i = 0; i < bytes.size(); i += 4) {
        address.push_back(static_cast<std::uint32_t>(bytes[i]) << 24 | static_cast<std::uint32_t>(bytes[i + 1]) << 16 |
                          static_cast<std::uint32_t>(bytes[i + 2]) << 8 | bytes[i + 3]);
      }
    }
    if (!address.empty()) words.push_back(std::move(address));
  }
  return words;
}

// Load each word of the source and compare: a mismatch goes on to the next
// address, the last word's match to the drop at the end.
std::vector<sock_filter> DropProgram(bool v6, const std::vector<std::vector<std::uint32_t>>& sources) {
  std::vector<sock_filter> program;
  const std::size_t per = v6 ? 8 : 2;  // instructions per source
  for (std::size_t s = 0; s < sources.size(); ++s) {
    const auto& words = sources[s];
    for (std::size_t w = 0; w < words.size(); ++w) {
      const std::uint32_t offset = (v6 ? kIpv6Source : kIpv4Source) + 4 * static_cast<std::uint32_t>(w);
      program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset));
      // Instructions left after this jump: the rest of this source's, then the others'.
      const std::size_t rest = per - 2 * (w + 1) + per * (sources.size() - s - 1);
      const bool last = w + 1 == words.size();
      // The last word's match jumps to the drop (past the accept); any other
      // word's mismatch to the next source.
      const auto onMatch = static_cast<std::uint8_t>(last ? rest + 1 : 0);
      const auto onMismatch = static_cast<std::uint8_t>(last ? 0 : per - 2 * (w + 1));
      program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, words[w], onMatch, onMismatch));
    }
  }
  program.push_back(BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFFu));
  program.push_back(BPF_STMT(BPF_RET | BPF_K, 0));
  return program;
}

}  // namespace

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

bool MulticastSocket::Refuse(QUdpSocket& socket, const std::vector<std::string>& sources) {
  const bool v6 = socket.localAddress().protocol() == QAbstractSocket::IPv6Protocol;
  std::vector<sock_filter> program = DropProgram(v6, SourceWords(v6, sources));
  const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  return ::setsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_ATTACH_FILTER, &filter,
                      sizeof filter) == 0;
}

bool MulticastSocket::Admitted(QUdpSocket& socket, DatagramBudget& budget, const std::string& source) {
  const DatagramBudget::Verdict verdict = budget.Admit(source);
  if (verdict == DatagramBudget::Verdict::Flooding) Refuse(socket, budget.Flooders());
  return verdict == DatagramBudget::Verdict::Parse;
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
