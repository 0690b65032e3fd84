/*
 * Runs one ARP sweep as a single loop. Each pass over the targets sends whatever request is due,
 * closes any window that has expired with a done line, and notes the earliest next deadline. Then
 * poll waits on the socket and on out until that deadline. Each target moves from waiting to asked
 * to closed once, and the loop ends when open, the count of unclosed targets, reaches zero or when
 * a failure returns early.
 */
#include "helper/ArpSweep.h"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Progress of one target. firstAsked anchors both its second request and its close. macs holds the
// distinct senders already reported, up to kMaxMacsPerTarget.
struct TargetState {
  enum Phase : std::uint8_t { kWaiting, kAsked, kClosed } phase = kWaiting;
  bool askedTwice = false;
  std::uint8_t macCount = 0;
  Clock::time_point firstAsked{};
  std::array<MacAddress, ArpHelperProtocol::kMaxMacsPerTarget> macs{};
};

// A send failing with one of these is not retried: the target moves on as if it had been asked.
bool Transient(int error) { return error == ENOBUFS || error == EAGAIN || error == EINTR; }

// The adapter went down or went away under the socket.
bool LinkGone(int error) { return error == ENETDOWN || error == ENXIO || error == ENODEV; }

}  // namespace

// Loops over partial writes and restarts on EINTR, so the line reaches fd whole or the call
// returns false.
bool ArpSweep::WriteLine(int fd, std::string_view line) {
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = write(fd, line.data() + done, line.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool ArpSweep::OutputGone(int fd) {
  // An events mask of zero still reports POLLERR, POLLHUP and POLLNVAL, and a zero timeout makes
  // this a check that never waits.
  pollfd p{fd, 0, 0};
  for (;;) {
    const int ready = poll(&p, 1, 0);
    if (ready >= 0) return ready > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    // Any poll failure other than EINTR is taken as output gone.
    if (errno != EINTR) return true;
  }
}

ArpSweep::Result ArpSweep::Run(std::string& error) {
  const int count = arguments_.count;
  const auto pace = std::chrono::milliseconds(arguments_.paceMs);
  const auto wait = std::chrono::milliseconds(arguments_.waitMs);
  std::vector<TargetState> targets(static_cast<std::size_t>(count));
  const Clock::time_point start = Clock::now();
  int open = count;

  // Nothing, or how the sweep ends. A request whose answer nobody would
  // read is never sent.
  auto ask = [&](int k) -> std::optional<Result> {
    if (OutputGone(out_)) return kOutputClosed;
    const int sent = socket_.Ask(Ipv4Address::FromHostOrder(arguments_.Target(k)));
    // Ask returns zero or an errno. Zero and transient errors both count as sent.
    if (sent == 0 || Transient(sent)) return std::nullopt;
    error = "cannot send on " + arguments_.interface + ": " + std::strerror(sent);
    return LinkGone(sent) ? kLinkLost : kFailed;
  };

  while (open > 0) {
    Clock::time_point now = Clock::now();
    Clock::time_point next = Clock::time_point::max();
    for (int k = 0; k < count; ++k) {
      TargetState& t = targets[static_cast<std::size_t>(k)];
      if (t.phase == TargetState::kWaiting) {
        // Due times run against the clock, not against the previous send: with pace 10 ms, target
        // 3 is due at 30 ms however long the earlier sends took.
        const Clock::time_point due = start + k * pace;
        if (now < due) {
          if (due < next) next = due;
          continue;
        }
        if (const auto end = ask(k)) return *end;
        t.phase = TargetState::kAsked;
        // firstAsked is this pass's now, not the moment the send returned, and every later
        // deadline of the target derives from it.
        t.firstAsked = now;
      }
      if (t.phase != TargetState::kAsked) continue;
      // The second request goes only to a target nothing has answered yet. With wait 200 ms, it
      // goes out 200 ms after the first request.
      if (!t.askedTwice && t.macCount == 0) {
        const Clock::time_point due = t.firstAsked + wait;
        if (now >= due) {
          if (const auto end = ask(k)) return *end;
          t.askedTwice = true;
        } else if (due < next) {
          next = due;
        }
      }
      // The window closes at twice wait: a target first asked at 30 ms with wait 200 ms gets its
      // done line at 430 ms, or on the first pass after that.
      const Clock::time_point closes = t.firstAsked + 2 * wait;
      if (now >= closes) {
        t.phase = TargetState::kClosed;
        --open;
        if (!WriteLine(out_, ArpHelperProtocol::DoneLine(arguments_.Target(k)))) return kOutputClosed;
      } else if (closes < next) {
        next = closes;
      }
    }
    if (open == 0) break;

    now = Clock::now();
    // When a deadline has already passed, the timeout stays zero and poll only samples.
    int timeoutMs = 0;
    if (next > now) {
      // Rounded up, so that a wake-up never comes a little early and spins.
      timeoutMs = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(next - now).count());
    }
    pollfd fds[2] = {{socket_.Fd(), POLLIN, 0}, {out_, 0, 0}};
    const int ready = poll(fds, 2, timeoutMs);
    if (ready < 0) {
      if (errno == EINTR) continue;
      error = std::string("cannot wait for replies: ") + std::strerror(errno);
      return kFailed;
    }
    // A pipe reports POLLERR once its reader is gone: stop before the next line.
    if (fds[1].revents & (POLLERR | POLLHUP)) return kOutputClosed;
    // Nothing to read: the next pass rechecks the deadlines.
    if (!(fds[0].revents & (POLLIN | POLLERR))) continue;

    // At most 256 frames per wake, so a flood of frames cannot keep the deadlines from being
    // served.
    for (int frames = 0; frames < 256; ++frames) {
      int receiveError = 0;
      const auto reply = socket_.Receive(receiveError);
      if (!reply) {
        // An empty result with errno zero or EAGAIN means the queue is drained and ends the batch.
        // Other non-transient errors end the sweep.
        if (receiveError != 0 && receiveError != EAGAIN && receiveError != EWOULDBLOCK && !Transient(receiveError)) {
          error = std::string("cannot read replies: ") + std::strerror(receiveError);
          return LinkGone(receiveError) ? kLinkLost : kFailed;
        }
        break;
      }
      // Frames carrying the adapter's own MAC are skipped.
      if (reply->mac == socket_.Adapter().mac) continue;
      const int k = arguments_.IndexOf(reply->address.HostOrder());
      if (k < 0) continue;
      TargetState& t = targets[static_cast<std::size_t>(k)];
      // Replies for targets not yet asked, or already closed, are dropped.
      if (t.phase != TargetState::kAsked) continue;
      bool known = false;
      for (int m = 0; m < t.macCount; ++m) known = known || t.macs[static_cast<std::size_t>(m)] == reply->mac;
      // A MAC already reported for this target, or one beyond kMaxMacsPerTarget, produces no line.
      if (known || t.macCount >= ArpHelperProtocol::kMaxMacsPerTarget) continue;
      t.macs[t.macCount++] = reply->mac;
      if (!WriteLine(out_, ArpHelperProtocol::ReplyLine(reply->address.HostOrder(), reply->mac))) return kOutputClosed;
    }
  }
  return kDone;
}
