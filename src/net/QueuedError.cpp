/*
 * Takes one message off a socket's error queue and turns it into a QueuedError. Take does a
 * non-blocking recvmsg into fixed buffers and passes the received bytes and the control length to
 * Read. Read copies the payload and walks the control messages itself, checking bounds. It keeps
 * the last IP_RECVERR report it finds.
 */
#include "net/QueuedError.h"

// <arpa/inet.h> (through <netinet/in.h>) brings struct timespec, which the
// kernel's header needs before it.
#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstring>

std::optional<QueuedError> QueuedError::Take(int fd) {
  std::array<std::uint8_t, 576> data{};
  std::array<std::uint8_t, 512> control{};
  iovec io{data.data(), data.size()};
  msghdr msg{};
  msg.msg_iov = &io;
  msg.msg_iovlen = 1;
  msg.msg_control = control.data();
  msg.msg_controllen = control.size();
  // With MSG_DONTWAIT an empty queue makes recvmsg fail at once instead of waiting, and that
  // failure becomes nullopt.
  const ssize_t n = ::recvmsg(fd, &msg, MSG_ERRQUEUE | MSG_DONTWAIT);
  if (n < 0) return std::nullopt;

  // The kernel rewrites msg_controllen to the bytes it used; clamping to the buffer keeps the span
  // in bounds even if the length claims more.
  return Read(std::span(data.data(), static_cast<std::size_t>(n)),
              std::span(control.data(), std::min<std::size_t>(msg.msg_controllen, control.size())));
}

QueuedError QueuedError::Read(std::span<const std::uint8_t> payload, std::span<const std::uint8_t> control) {
  constexpr std::size_t kAlign = sizeof(std::size_t);
  const auto aligned = [](std::size_t length) { return (length + kAlign - 1) & ~(kAlign - 1); };
  // A message's data starts after its header rounded up to a size_t multiple, the same rounding
  // that steps to the next message; a 16-byte cmsghdr on a 64-bit build puts the data at offset
  // 16.
  const std::size_t headerSize = aligned(sizeof(cmsghdr));  // where a message's data begins

  QueuedError taken;
  taken.payload.assign(payload.begin(), payload.begin() + std::min<std::size_t>(payload.size(), 576));
  // After the aligned step, at can pass control.size(), so the first test ends the walk before the
  // subtraction could wrap.
  for (std::size_t at = 0; at <= control.size() && control.size() - at >= sizeof(cmsghdr);) {
    cmsghdr header{};
    std::memcpy(&header, control.data() + at, sizeof header);
    // A length shorter than the header or running past the buffer ends the walk, so a bad header
    // can neither stall the loop nor read outside control.
    if (header.cmsg_len < headerSize || header.cmsg_len > control.size() - at) break;
    const std::span<const std::uint8_t> body = control.subspan(at + headerSize, header.cmsg_len - headerSize);
    at += aligned(header.cmsg_len);
    if (header.cmsg_level != IPPROTO_IP || header.cmsg_type != IP_RECVERR || body.size() < sizeof(sock_extended_err)) {
      continue;
    }
    sock_extended_err e{};
    std::memcpy(&e, body.data(), sizeof e);
    Report report{static_cast<int>(e.ee_errno), e.ee_origin, e.ee_type, e.ee_code, 0};
    if (body.size() >= sizeof e + sizeof(sockaddr_in)) {
      sockaddr_in offender{};
      std::memcpy(&offender, body.data() + sizeof e, sizeof offender);
      if (offender.sin_family == AF_INET) report.offender = offender.sin_addr.s_addr;
    }
    // A later IP_RECVERR message replaces an earlier one, so the last one in the buffer wins.
    taken.report = report;
  }
  return taken;
}
