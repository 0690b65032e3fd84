/*
 * Records the kernel timestamps of outgoing frames on one adapter that a caller's pick predicate
 * accepts, so tests can count how fast frames left. The constructor opens a raw packet socket and
 * an eventfd, then starts Read on a thread that appends to times_ under mutex_. Times copies the
 * list, and MostInOneSecond measures the densest one-second window in it. IsArpRequest and
 * IsIcmpEchoRequest are ready-made picks. Destroying the object signals the eventfd and joins the
 * thread after the queue is drained.
 */
#include "FrameCapture.h"

#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>

FrameCapture::FrameCapture(const std::string& adapter, Pick pick) : pick_(std::move(pick)) {
  // The socket is nonblocking so Read can drain it until the queue is empty.
  UniqueFd fd(::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, htons(ETH_P_ALL)));
  const int on = 1;
  const int size = 8 << 20;
  sockaddr_ll at{};
  at.sll_family = AF_PACKET;
  at.sll_protocol = htons(ETH_P_ALL);
  at.sll_ifindex = static_cast<int>(::if_nametoindex(adapter.c_str()));
  // Any failure leaves the object with no thread, so Times stays empty and the destructor does
  // nothing; SO_RCVBUFFORCE needs CAP_NET_ADMIN.
  if (!fd.Valid() || at.sll_ifindex == 0 || ::setsockopt(fd.Get(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0 ||
      ::setsockopt(fd.Get(), SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0 ||
      ::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
    return;
  }
  stop_.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!stop_.Valid()) return;
  // fd_ must be set before the thread starts, because Read uses it at once.
  fd_ = std::move(fd);
  reader_ = std::thread(&FrameCapture::Read, this);
}

FrameCapture::~FrameCapture() {
  if (!reader_.joinable()) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(stop_.Get(), &one, sizeof one);
  reader_.join();
}

void FrameCapture::Read() {
  pollfd fds[2] = {{fd_.Get(), POLLIN, 0}, {stop_.Get(), POLLIN, 0}};
  std::array<std::uint8_t, 256> frame{};
  alignas(cmsghdr) std::array<char, 256> control{};
  for (;;) {
    // The stop comes after the last frame of interest was sent: what is
    // queued by then is read before the thread ends.
    const bool stopping = ::poll(fds, 2, -1) > 0 && fds[1].revents != 0;
    for (;;) {
      sockaddr_ll from{};
      iovec io{frame.data(), frame.size()};
      msghdr message{};
      message.msg_name = &from;
      message.msg_namelen = sizeof from;
      message.msg_iov = &io;
      message.msg_iovlen = 1;
      message.msg_control = control.data();
      message.msg_controllen = control.size();
      const ssize_t n = ::recvmsg(fd_.Get(), &message, MSG_DONTWAIT);
      if (n < 0) break;
      // Only frames this machine sends are counted; received frames are skipped.
      if (from.sll_pkttype != PACKET_OUTGOING) continue;
      // Pick sees at most the first 256 bytes of a frame, since the buffer holds no more.
      if (!pick_(std::span<const std::uint8_t>(frame.data(), std::min(frame.size(), static_cast<std::size_t>(n))))) {
        continue;
      }
      // Stays zero when the timestamp control message is missing.
      std::chrono::nanoseconds at{0};
      for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_TIMESTAMPNS) {
          timespec t{};
          std::memcpy(&t, CMSG_DATA(c), sizeof t);
          at = std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
        }
      }
      const std::lock_guard lock(mutex_);
      times_.push_back(at);
    }
    if (stopping) return;
  }
}

std::vector<std::chrono::nanoseconds> FrameCapture::Times() const {
  const std::lock_guard lock(mutex_);
  return times_;
}

// Sorted times, with end only moving forward. For 0, 0.5, 1.0 and 1.2 s, the window from 0 holds
// two (1.0 is not under a second away) and the window from 0.5 holds three, so the result is 3.
std::size_t FrameCapture::MostInOneSecond(std::vector<std::chrono::nanoseconds> times) {
  std::sort(times.begin(), times.end());
  std::size_t most = 0;
  std::size_t end = 0;
  for (std::size_t begin = 0; begin < times.size(); ++begin) {
    end = std::max(end, begin);
    while (end < times.size() && times[end] - times[begin] < std::chrono::seconds(1)) ++end;
    most = std::max(most, end - begin);
  }
  return most;
}

bool FrameCapture::IsArpRequest(std::span<const std::uint8_t> frame) {
  // EtherType 0x0806 at bytes 12-13 is ARP, and opcode 1 at bytes 20-21 is a request.
  return frame.size() >= 22 && frame[12] == 0x08 && frame[13] == 0x06 && frame[20] == 0 && frame[21] == 1;
}

bool FrameCapture::IsIcmpEchoRequest(std::span<const std::uint8_t> frame) {
  // Needs room for Ethernet, a minimal IPv4 header and ICMP, EtherType 0x0800, and ICMP in the IP
  // protocol byte at 14 + 9.
  if (frame.size() < 14 + 20 + 8 || frame[12] != 0x08 || frame[13] != 0x00 || frame[23] != IPPROTO_ICMP) return false;
  const std::size_t ihl = static_cast<std::size_t>(frame[14] & 0x0F) * 4;
  // The header length is the IHL nibble times 4, and ICMP type 8 right after it is an echo
  // request.
  return frame.size() > 14 + ihl && frame[14 + ihl] == 8;
}
