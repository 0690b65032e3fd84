#include "helper/RangeArpSweep.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "base/Ipv4RangeList.h"
#include "link/FramePacer.h"
#include "link/LinkAdapter.h"

namespace {

using Clock = std::chrono::steady_clock;

// The kernel's queue is full for a moment: the same frame goes out at the next wake.
bool Transient(int error) { return error == ENOBUFS || error == EAGAIN || error == EINTR; }

// The adapter went down or went away under the socket.
bool LinkGone(int error) { return error == ENETDOWN || error == ENXIO || error == ENODEV; }

constexpr auto kRetry = std::chrono::milliseconds(1);
constexpr int kFramesPerRead = 256;

}  // namespace

ArpSweep::Result RangeArpSweep::Run(std::string& error) {
  const Ipv4RangeList& targets = arguments_.targets;
  std::uint64_t seed = seed_;
  if (seed == 0) seed = (std::uint64_t{std::random_device()()} << 32) | std::random_device()();
  std::mt19937_64 generator(seed);
  const std::vector<Ipv4Address> order = targets.Shuffled(generator);
  // Every adapter's, not only this one's: the engine leaves this computer's
  // own addresses out of a sweep, and hands the range over whole.
  const std::vector<Ipv4Address> own = LinkAdapter::OwnAddresses();
  std::vector<bool> asked(order.size());  // by index in address order: a reply counts once its question went out
  ArpHelperProtocol::RangeHeard heard;
  const auto wait = std::chrono::milliseconds(arguments_.waitMs);
  const auto progressEvery = std::chrono::milliseconds(ArpHelperProtocol::kProgressMs);

  FramePacer pacer(arguments_.rate, Clock::now());
  std::size_t next = 0;  // in order
  std::uint32_t written = 0;
  Clock::time_point lastProgress = Clock::now();
  Clock::time_point hearingEnds = Clock::time_point::max();

  for (;;) {
    Clock::time_point now = Clock::now();
    bool retry = false;
    if (next < order.size() && pacer.Due() <= now) {
      // A request whose answer nobody would read is never sent.
      if (ArpSweep::OutputGone(out_)) return ArpSweep::kOutputClosed;
      while (next < order.size() && pacer.Due() <= now) {
        const Ipv4Address target = order[next];
        if (!socket_.Adapter().Owns(target) && !std::binary_search(own.begin(), own.end(), target)) {
          const int sent = socket_.Ask(target);
          if (Transient(sent)) {
            retry = true;
            break;
          }
          if (sent != 0) {
            error = "cannot send on " + arguments_.interface + ": " + std::strerror(sent);
            return LinkGone(sent) ? ArpSweep::kLinkLost : ArpSweep::kFailed;
          }
          pacer.Sent(Clock::now());
        }
        asked[*targets.IndexOf(target)] = true;
        ++next;
      }
      if (next == order.size()) hearingEnds = now + wait;
    }
    const auto count = static_cast<std::uint32_t>(next);
    if (count > written && (next == order.size() || now - lastProgress >= progressEvery)) {
      if (!ArpSweep::WriteLine(out_, ArpHelperProtocol::AskedLine(count))) return ArpSweep::kOutputClosed;
      written = count;
      lastProgress = now;
    }
    if (next == order.size() && now >= hearingEnds) return ArpSweep::kDone;

    Clock::time_point wake = next < order.size() ? pacer.Due() : hearingEnds;
    if (retry) wake = now + kRetry;
    now = Clock::now();
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(wake > now ? wake - now : Clock::duration());
    const timespec timeout{static_cast<time_t>(left.count() / 1000000000),
                           static_cast<long>(left.count() % 1000000000)};
    pollfd fds[2] = {{socket_.Fd(), POLLIN, 0}, {out_, 0, 0}};
    const int ready = ppoll(fds, 2, &timeout, nullptr);
    if (ready < 0) {
      if (errno == EINTR) continue;
      error = std::string("cannot wait for replies: ") + std::strerror(errno);
      return ArpSweep::kFailed;
    }
    // A pipe reports POLLERR once its reader is gone: stop before the next line.
    if (fds[1].revents & (POLLERR | POLLHUP)) return ArpSweep::kOutputClosed;
    if (!(fds[0].revents & (POLLIN | POLLERR))) continue;

    for (int frames = 0; frames < kFramesPerRead; ++frames) {
      int receiveError = 0;
      const auto reply = socket_.Receive(receiveError);
      if (!reply) {
        if (receiveError != 0 && receiveError != EAGAIN && receiveError != EWOULDBLOCK && !Transient(receiveError)) {
          error = std::string("cannot read replies: ") + std::strerror(receiveError);
          return LinkGone(receiveError) ? ArpSweep::kLinkLost : ArpSweep::kFailed;
        }
        break;
      }
      if (reply->mac == socket_.Adapter().mac) continue;
      const std::optional<std::uint32_t> k = targets.IndexOf(reply->address);
      if (!k || !asked[*k]) continue;
      ArpHelperProtocol::Line line;
      line.kind = ArpHelperProtocol::Line::Kind::kReply;
      line.address = reply->address.HostOrder();
      line.mac = reply->mac;
      // The client's own judgement: what it would refuse is not written.
      const ArpHelperProtocol::Judgement judgement = ArpHelperProtocol::JudgeRange(arguments_, line, heard);
      if (!judgement.refusal.empty() || !ArpHelperProtocol::TakeRange(line, judgement.index, heard)) continue;
      if (!ArpSweep::WriteLine(out_, ArpHelperProtocol::ReplyLine(line.address, line.mac))) {
        return ArpSweep::kOutputClosed;
      }
    }
  }
}
