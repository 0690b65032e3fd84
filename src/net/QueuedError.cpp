#include "net/QueuedError.h"

// <arpa/inet.h> (through <netinet/in.h>) brings struct timespec, which the
// kernel's header needs before it.
#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <sys/socket.h>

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
  const ssize_t n = ::recvmsg(fd, &msg, MSG_ERRQUEUE | MSG_DONTWAIT);
  if (n < 0) return std::nullopt;

  QueuedError taken;
  taken.payload.assign(data.begin(), data.begin() + n);
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_RECVERR ||
        c->cmsg_len < CMSG_LEN(sizeof(sock_extended_err))) {
      continue;
    }
    sock_extended_err e{};
    std::memcpy(&e, CMSG_DATA(c), sizeof e);
    Report report{static_cast<int>(e.ee_errno), e.ee_origin, e.ee_type, e.ee_code, 0};
    if (c->cmsg_len >= CMSG_LEN(sizeof(sock_extended_err) + sizeof(sockaddr_in))) {
      sockaddr_in offender{};
      std::memcpy(&offender, CMSG_DATA(c) + sizeof e, sizeof offender);
      if (offender.sin_family == AF_INET) report.offender = offender.sin_addr.s_addr;
    }
    taken.report = report;
  }
  return taken;
}
