#include "link/LinkListenSocket.h"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace {

constexpr std::uint16_t kEtherLldp = 0x88CC;
constexpr std::uint8_t kNextHeaderIcmpv6 = 58;
constexpr std::uint8_t kProtocolUdp = 17;
constexpr std::uint16_t kDhcpServerPort = 67;

// ARP and LLDP whole; IPv6 whose first next header is ICMPv6; IPv4 UDP to
// port 67 in an unfragmented datagram (or its first fragment), the UDP header
// found past the IPv4 header's own length. Everything else is dropped.
constexpr std::array<sock_filter, 16> kListened{{
    /* 0 */ {BPF_LD | BPF_H | BPF_ABS, 0, 0, 12},
    /* 1 */ {BPF_JMP | BPF_JEQ | BPF_K, 12, 0, ETH_P_ARP},
    /* 2 */ {BPF_JMP | BPF_JEQ | BPF_K, 11, 0, kEtherLldp},
    /* 3 */ {BPF_JMP | BPF_JEQ | BPF_K, 0, 2, ETH_P_IPV6},
    /* 4 */ {BPF_LD | BPF_B | BPF_ABS, 0, 0, 20},
    /* 5 */ {BPF_JMP | BPF_JEQ | BPF_K, 8, 9, kNextHeaderIcmpv6},
    /* 6 */ {BPF_JMP | BPF_JEQ | BPF_K, 0, 8, ETH_P_IP},
    /* 7 */ {BPF_LD | BPF_B | BPF_ABS, 0, 0, 23},
    /* 8 */ {BPF_JMP | BPF_JEQ | BPF_K, 0, 6, kProtocolUdp},
    /* 9 */ {BPF_LD | BPF_H | BPF_ABS, 0, 0, 20},
    /* 10 */ {BPF_JMP | BPF_JSET | BPF_K, 4, 0, 0x1FFF},
    /* 11 */ {BPF_LDX | BPF_B | BPF_MSH, 0, 0, 14},
    /* 12 */ {BPF_LD | BPF_H | BPF_IND, 0, 0, 16},
    /* 13 */ {BPF_JMP | BPF_JEQ | BPF_K, 0, 1, kDhcpServerPort},
    /* 14 */ {BPF_RET | BPF_K, 0, 0, 0xFFFF},
    /* 15 */ {BPF_RET | BPF_K, 0, 0, 0},
}};

constexpr int kSendWaitMs = 50;
constexpr int kSendAttempts = 4;
// Our own frames come back on an ETH_P_ALL socket where the kernel cannot
// leave them out; this many are skipped in one Receive at most.
constexpr int kMaxSkipped = 64;

void Drain(int fd) {
  std::array<std::uint8_t, 64> scratch{};
  while (recv(fd, scratch.data(), scratch.size(), MSG_DONTWAIT | MSG_TRUNC) >= 0) {
  }
}

}  // namespace

std::optional<LinkListenSocket> LinkListenSocket::Open(const LinkAdapter& adapter, int& error) {
  error = 0;
  if (adapter.index <= 0) {
    error = ENODEV;
    return std::nullopt;
  }
  UniqueFd fd(socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, htons(ETH_P_ALL)));
  if (!fd.Valid()) {
    error = errno;
    return std::nullopt;
  }
  sock_fprog program{};
  program.len = kListened.size();
  program.filter = const_cast<sock_filter*>(kListened.data());
  if (setsockopt(fd.Get(), SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0) {
    error = errno;
    return std::nullopt;
  }
#ifdef PACKET_IGNORE_OUTGOING
  // Older kernels lack it; Receive skips our own frames then.
  const int ignore = 1;
  (void)setsockopt(fd.Get(), SOL_PACKET, PACKET_IGNORE_OUTGOING, &ignore, sizeof ignore);
#endif
  sockaddr_ll where{};
  where.sll_family = AF_PACKET;
  where.sll_protocol = htons(ETH_P_ALL);
  where.sll_ifindex = adapter.index;
  if (bind(fd.Get(), reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0) {
    error = errno;
    return std::nullopt;
  }
  Drain(fd.Get());
  return LinkListenSocket(std::move(fd), adapter);
}

int LinkListenSocket::Send(std::span<const std::uint8_t> frame) const {
  if (frame.size() < 14) return EINVAL;
  sockaddr_ll to{};
  to.sll_family = AF_PACKET;
  std::memcpy(&to.sll_protocol, frame.data() + 12, sizeof to.sll_protocol);  // the EtherType, network order
  to.sll_ifindex = adapter_.index;
  to.sll_halen = 6;
  std::memcpy(to.sll_addr, frame.data(), 6);
  for (int attempt = 0;; ++attempt) {
    const ssize_t sent =
        sendto(fd_.Get(), frame.data(), frame.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (sent == static_cast<ssize_t>(frame.size())) return 0;
    if (sent >= 0) return EIO;
    const int failure = errno;
    if (failure == EINTR) continue;
    if ((failure != EAGAIN && failure != EWOULDBLOCK && failure != ENOBUFS) || attempt + 1 >= kSendAttempts) {
      return failure;
    }
    pollfd p{fd_.Get(), POLLOUT, 0};
    poll(&p, 1, kSendWaitMs);
  }
}

std::optional<std::size_t> LinkListenSocket::Receive(std::span<std::uint8_t> buffer, int& error) const {
  error = 0;
  for (int skipped = 0; skipped < kMaxSkipped; ++skipped) {
    sockaddr_ll from{};
    socklen_t fromSize = sizeof from;
    ssize_t got;
    do {
      got = recvfrom(fd_.Get(), buffer.data(), buffer.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                     &fromSize);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK) error = errno;
      return std::nullopt;
    }
    if (from.sll_pkttype == PACKET_OUTGOING) continue;
    return static_cast<std::size_t>(got);
  }
  return std::nullopt;
}
