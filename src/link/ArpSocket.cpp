#include "link/ArpSocket.h"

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
// EtherType ARP at 12 and opcode "reply" at 20, else the frame is not queued.
constexpr std::array<sock_filter, 6> kRepliesOnly{{
    {BPF_LD | BPF_H | BPF_ABS, 0, 0, 12},
    {BPF_JMP | BPF_JEQ | BPF_K, 0, 3, ETH_P_ARP},
    {BPF_LD | BPF_H | BPF_ABS, 0, 0, 20},
    {BPF_JMP | BPF_JEQ | BPF_K, 0, 1, 2},
    {BPF_RET | BPF_K, 0, 0, 0xFFFF},
    {BPF_RET | BPF_K, 0, 0, 0},
}};

// A full send buffer (254 questions at once) is waited out this long, a few times.
constexpr int kSendWaitMs = 50;
constexpr int kSendAttempts = 4;

void Drain(int fd) {
  std::array<std::uint8_t, 64> scratch{};
  while (recv(fd, scratch.data(), scratch.size(), MSG_DONTWAIT | MSG_TRUNC) >= 0) {
  }
}
}  // namespace

std::optional<ArpSocket> ArpSocket::Open(const LinkAdapter& adapter, int& error) {
  error = 0;
  if (adapter.index <= 0) {
    error = ENODEV;
    return std::nullopt;
  }
  UniqueFd fd(socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, htons(ETH_P_ARP)));
  if (!fd.Valid()) {
    error = errno;
    return std::nullopt;
  }
  sock_fprog program{};
  program.len = kRepliesOnly.size();
  program.filter = const_cast<sock_filter*>(kRepliesOnly.data());
  if (setsockopt(fd.Get(), SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0) {
    error = errno;
    return std::nullopt;
  }
  sockaddr_ll where{};
  where.sll_family = AF_PACKET;
  where.sll_protocol = htons(ETH_P_ARP);
  where.sll_ifindex = adapter.index;
  if (bind(fd.Get(), reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0) {
    error = errno;
    return std::nullopt;
  }
  // Frames of any adapter may have been queued between socket() and bind().
  Drain(fd.Get());
  return ArpSocket(std::move(fd), adapter);
}

int ArpSocket::Ask(Ipv4Address target) const {
  std::array<std::uint8_t, ArpFrame::kFrameSize> frame{};
  const std::size_t size = ArpFrame::BuildRequest(frame, adapter_.mac, adapter_.SenderFor(target), target);
  sockaddr_ll to{};
  to.sll_family = AF_PACKET;
  to.sll_protocol = htons(ETH_P_ARP);
  to.sll_ifindex = adapter_.index;
  to.sll_halen = 6;
  std::memset(to.sll_addr, 0xFF, 6);
  for (int attempt = 0;; ++attempt) {
    const ssize_t sent = sendto(fd_.Get(), frame.data(), size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (sent == static_cast<ssize_t>(size)) return 0;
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

std::optional<ArpFrame::Reply> ArpSocket::Receive(int& error) const {
  error = 0;
  std::array<std::uint8_t, 128> frame{};
  sockaddr_ll from{};
  socklen_t fromSize = sizeof from;
  ssize_t got;
  do {
    got = recvfrom(fd_.Get(), frame.data(), frame.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromSize);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK) error = errno;
    return std::nullopt;
  }
  // A reply to another machine's question (seen when a switch floods it) is
  // no answer to ours.
  if (from.sll_pkttype != PACKET_HOST && from.sll_pkttype != PACKET_BROADCAST) return std::nullopt;
  return ArpFrame::ParseReply(std::span<const std::uint8_t>(frame.data(), static_cast<std::size_t>(got)), adapter_);
}
