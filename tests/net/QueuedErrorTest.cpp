/*
 * Checks that QueuedError::Read pulls the kernel's ICMP error report out of the control data of an
 * error-queue read, and keeps a bounded slice of the quoted payload. Message, Report and Joined
 * build control buffers byte for byte, the way recvmsg fills them. One table of cases then runs
 * each buffer through Read with the same 600-byte payload. A report is expected only when an
 * IP_RECVERR message is whole and every length before it is honest. A header that claims too much
 * or too little yields no report, even when a good report follows it.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/errqueue.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "net/QueuedError.h"

namespace {
// One control message as the kernel lays it out: header, data, padding to
// the next message.
std::vector<std::uint8_t> Message(int level, int type, const std::vector<std::uint8_t>& data,
                                  std::size_t claimedLength = 0) {
  cmsghdr header{};
  // A claimedLength of 0 means the true length, CMSG_LEN of the data. Any other value is written
  // as is while the buffer stays CMSG_SPACE long, so the header can lie: a claim of 4096 points
  // far past the end.
  header.cmsg_len = claimedLength ? claimedLength : CMSG_LEN(data.size());
  header.cmsg_level = level;
  header.cmsg_type = type;
  std::vector<std::uint8_t> out(CMSG_SPACE(data.size()), 0);
  std::memcpy(out.data(), &header, sizeof header);
  if (!data.empty()) std::memcpy(out.data() + CMSG_LEN(0), data.data(), data.size());
  return out;
}

std::vector<std::uint8_t> Report(int error, std::uint8_t type, const char* offender) {
  sock_extended_err e{};
  e.ee_errno = static_cast<std::uint32_t>(error);
  e.ee_origin = SO_EE_ORIGIN_ICMP;
  e.ee_type = type;
  e.ee_code = 1;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  // The offender address goes right after the sock_extended_err, where the kernel places it and
  // where SO_EE_OFFENDER looks.
  inet_pton(AF_INET, offender, &from.sin_addr);
  std::vector<std::uint8_t> data(sizeof e + sizeof from);
  std::memcpy(data.data(), &e, sizeof e);
  std::memcpy(data.data() + sizeof e, &from, sizeof from);
  return data;
}

std::vector<std::uint8_t> Joined(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(QueuedError, ReadsTheKernelsReportAndRefusesLyingHeaders) {
  const std::vector<std::uint8_t> unreachable = Message(IPPROTO_IP, IP_RECVERR, Report(EHOSTUNREACH, 3, "10.0.0.1"));
  const std::vector<std::uint8_t> other = Message(SOL_SOCKET, SCM_TIMESTAMP, std::vector<std::uint8_t>(16, 7));
  struct Case {
    const char* name;
    std::vector<std::uint8_t> control;
    bool report;
    const char* offender;
  };
  const Case cases[] = {
      {"one report", unreachable, true, "10.0.0.1"},
      {"after another message", Joined(other, unreachable), true, "10.0.0.1"},
      {"no control", {}, false, nullptr},
      {"other message only", other, false, nullptr},
      {"report cut short", Message(IPPROTO_IP, IP_RECVERR, std::vector<std::uint8_t>(8, 0)), false, nullptr},
      {"length past the buffer", Message(IPPROTO_IP, IP_RECVERR, Report(EHOSTUNREACH, 3, "10.0.0.1"), 4096), false,
       nullptr},
      {"length shorter than a header", Joined(Message(SOL_SOCKET, SCM_TIMESTAMP, {}, 3), unreachable), false, nullptr},
      {"header cut", std::vector<std::uint8_t>(unreachable.begin(), unreachable.begin() + 10), false, nullptr},
  };
  const std::vector<std::uint8_t> payload(600, 0x45);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QueuedError error = QueuedError::Read(payload, c.control);
    // Every case, with or without a report, keeps 576 of the 600 payload bytes.
    EXPECT_EQ(error.payload.size(), 576u);
    ASSERT_EQ(error.report.has_value(), c.report);
    if (!c.report) continue;
    EXPECT_EQ(error.report->error, EHOSTUNREACH);
    EXPECT_EQ(error.report->type, 3);
    in_addr expected{};
    inet_pton(AF_INET, c.offender, &expected);
    // Both sides are in network byte order, as inet_pton wrote s_addr.
    EXPECT_EQ(error.report->offender, expected.s_addr);
  }
}
}  // namespace
