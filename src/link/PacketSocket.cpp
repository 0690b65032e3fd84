/*
 * Opens a non-blocking raw AF_PACKET socket, attaches its filter before binding it to one adapter,
 * then empties its queue, and afterwards sends and reads whole Ethernet frames without blocking.
 * Send takes the link-layer destination and protocol from the frame itself and waits out a full
 * send buffer a bounded number of times. Receive hands back each frame with its packet type, so
 * callers can pass over frames the computer sent. Failures come back as errno values.
 */
#include "link/PacketSocket.h"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace {

// A full send buffer (a sweep's questions at once) is waited out this long, a few times.
constexpr int kSendWaitMs = 50;
constexpr int kSendAttempts = 4;

// Reads and throws away every queued frame until recv fails, which on this non-blocking socket
// happens as soon as the queue is empty; the small buffer is enough because the frames are only
// discarded.
void Drain(int fd) {
  std::array<std::uint8_t, 64> scratch{};
  while (recv(fd, scratch.data(), scratch.size(), MSG_DONTWAIT | MSG_TRUNC) >= 0) {
  }
}

}  // namespace

std::optional<PacketSocket> PacketSocket::Open(int adapterIndex, std::uint16_t etherType,
                                               std::span<const sock_filter> filter, bool skipOutgoing, int& error) {
  error = 0;
  if (adapterIndex <= 0) {
    error = ENODEV;
    return std::nullopt;
  }
  UniqueFd fd(socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, htons(etherType)));
  if (!fd.Valid()) {
    error = errno;
    return std::nullopt;
  }
  sock_fprog program{};
  program.len = static_cast<unsigned short>(filter.size());
  program.filter = const_cast<sock_filter*>(filter.data());
  if (setsockopt(fd.Get(), SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0) {
    error = errno;
    return std::nullopt;
  }
#ifdef PACKET_IGNORE_OUTGOING
  if (skipOutgoing) {
    // Older kernels lack it; the reader skips PACKET_OUTGOING frames then.
    const int ignore = 1;
    (void)setsockopt(fd.Get(), SOL_PACKET, PACKET_IGNORE_OUTGOING, &ignore, sizeof ignore);
  }
#else
  (void)skipOutgoing;
#endif
  sockaddr_ll where{};
  where.sll_family = AF_PACKET;
  where.sll_protocol = htons(etherType);
  where.sll_ifindex = adapterIndex;
  if (bind(fd.Get(), reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0) {
    error = errno;
    return std::nullopt;
  }
  // Frames of any adapter may have been queued between socket() and bind().
  Drain(fd.Get());
  return PacketSocket(std::move(fd), adapterIndex);
}

int PacketSocket::Send(std::span<const std::uint8_t> frame) const {
  // 14 bytes is the Ethernet header: destination 6, source 6, EtherType 2.
  if (frame.size() < 14) return EINVAL;
  sockaddr_ll to{};
  to.sll_family = AF_PACKET;
  std::memcpy(&to.sll_protocol, frame.data() + 12, sizeof to.sll_protocol);  // the EtherType, network order
  to.sll_ifindex = adapterIndex_;
  to.sll_halen = 6;
  std::memcpy(to.sll_addr, frame.data(), 6);
  for (int attempt = 0;; ++attempt) {
    const ssize_t sent =
        sendto(fd_.Get(), frame.data(), frame.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (sent == static_cast<ssize_t>(frame.size())) return 0;
    // A partial send is reported as EIO.
    if (sent >= 0) return EIO;
    const int failure = errno;
    if (failure == EINTR) continue;
    // With kSendAttempts 4, a buffer still full on the fourth try returns its errno after at most
    // three waits of kSendWaitMs, about 150 ms.
    if ((failure != EAGAIN && failure != EWOULDBLOCK && failure != ENOBUFS) || attempt + 1 >= kSendAttempts) {
      return failure;
    }
    pollfd p{fd_.Get(), POLLOUT, 0};
    // The poll result is not checked; the next sendto decides.
    poll(&p, 1, kSendWaitMs);
  }
}

std::optional<PacketSocket::Received> PacketSocket::Receive(std::span<std::uint8_t> buffer, int& error) const {
  error = 0;
  sockaddr_ll from{};
  socklen_t fromSize = sizeof from;
  ssize_t got;
  do {
    got =
        recvfrom(fd_.Get(), buffer.data(), buffer.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromSize);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    // EAGAIN only means no frame waits, so error keeps the 0 set on entry.
    if (errno != EAGAIN && errno != EWOULDBLOCK) error = errno;
    return std::nullopt;
  }
  return Received{static_cast<std::size_t>(got), from.sll_pkttype};
}
