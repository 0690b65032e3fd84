#include "net/ArpRangeSweep.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "net/RangeHeardMacs.h"
#include "net/RangeSchedule.h"

namespace {
using Clock = RangeSchedule::Clock;

// What a packet socket says when its adapter went down or went away.
bool LinkGone(int error) { return error == ENETDOWN || error == ENODEV || error == ENXIO; }

// The adapter's queue is full for a moment (a catch-up after a stall, at a
// high rate): the same target again shortly, as the helper does; a refusal
// that lasts ends the sweep and says so.
bool NoRoom(int error) { return error == ENOBUFS || error == EAGAIN; }
constexpr std::chrono::milliseconds kRetryAfter{1};
constexpr std::chrono::seconds kRefusalPatience{3};

timespec Timeout(Clock::duration left) {
  const auto ns = std::max<long long>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(left).count());
  return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

std::string Problem(const std::string& adapter, int error, std::size_t notAsked) {
  const std::string left = std::to_string(notAsked) + (notAsked == 1 ? " address was" : " addresses were");
  if (LinkGone(error)) {
    return "The adapter " + adapter + " went down during the sweep, so " + left +
           " not asked and answers may be missing: bring it up, then scan again.";
  }
  if (NoRoom(error)) {
    return "The adapter " + adapter + " took no more frames for seconds, so " + left +
           " not asked and answers may be missing: sweep at a lower rate.";
  }
  return "The sweep on " + adapter + " stopped (" + std::system_category().message(error) + "), so " + left +
         " not asked and answers may be missing: scan again.";
}
}  // namespace

std::unique_ptr<ArpRangeSweep> ArpRangeSweep::Start(ArpSocket socket, const Plan& plan, Events events, int& error) {
  UniqueFd stop(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!stop.Valid()) {
    error = errno;
    return nullptr;
  }
  std::unique_ptr<ArpRangeSweep> sweep(new ArpRangeSweep(std::move(socket), plan, std::move(events), std::move(stop)));
  try {
    sweep->thread_ = std::thread(&ArpRangeSweep::Run, sweep.get());
  } catch (const std::system_error& e) {
    error = e.code().value() != 0 ? e.code().value() : EAGAIN;
    return nullptr;
  }
  error = 0;
  return sweep;
}

ArpRangeSweep::ArpRangeSweep(ArpSocket socket, const Plan& plan, Events events, UniqueFd stop)
    : socket_(std::move(socket)), plan_(plan), events_(std::move(events)), stop_(std::move(stop)) {}

ArpRangeSweep::~ArpRangeSweep() {
  Stop();
  if (thread_.joinable()) thread_.join();
}

void ArpRangeSweep::Stop() {
  const std::uint64_t one = 1;
  // An eventfd write of 1 fails only when the counter would overflow.
  [[maybe_unused]] const ssize_t written = write(stop_.Get(), &one, sizeof one);
}

void ArpRangeSweep::Run() {
  RangeSchedule schedule(plan_, Clock::now());
  RangeHeardMacs answers(plan_.targets);
  // By place in address order: a reply counts only for a target already
  // asked (the kernel's own questions are answered to us too).
  std::vector<bool> asked(plan_.targets.Count(), false);
  const auto wait = std::chrono::milliseconds(std::max(plan_.waitMs, 0));
  int failure = 0;
  bool stopped = false;
  Clock::time_point retryAt{};
  std::optional<Clock::time_point> refusedSince;
  pollfd fds[2] = {{socket_.Fd(), POLLIN, 0}, {stop_.Get(), POLLIN, 0}};
  for (;;) {
    Clock::time_point now = Clock::now();
    // Everything due goes at once: a sender that woke late catches up, and
    // the pacer keeps even that within the rate.
    while (failure == 0 && now >= retryAt) {
      const std::optional<RangeSchedule::Target> target = schedule.Next(now);
      if (!target) break;
      const int sent = socket_.Ask(target->address);
      if (NoRoom(sent)) {
        if (!refusedSince) refusedSince = now;
        if (now - *refusedSince >= kRefusalPatience) {
          failure = sent;
        } else {
          retryAt = now + kRetryAfter;
        }
        break;
      }
      failure = sent;
      if (failure != 0) break;
      refusedSince.reset();
      // Stamped when the frame has gone, not when it was found due: the
      // pacer's second runs from the cable's time of the frame it counts
      // from, or a batch's last frame would let the next second start early.
      schedule.Sent(Clock::now());
      if (const auto place = plan_.targets.IndexOf(target->address)) asked[*place] = true;
    }
    if (const auto asked = schedule.Progress(now)) events_.asked(*asked);
    if (failure != 0) break;
    const bool done = schedule.Done();
    const Clock::time_point until = done ? schedule.LastSent() + wait : std::max(schedule.Due(), retryAt);
    if (done && now >= until) break;
    const timespec timeout = Timeout(std::min(until - now, Clock::duration(RangeSchedule::kProgressEvery)));
    const int ready = ::ppoll(fds, 2, &timeout, nullptr);
    if (ready < 0) {
      if (errno == EINTR) continue;
      failure = errno;
      break;
    }
    if (fds[1].revents != 0) {
      stopped = true;
      break;
    }
    if (fds[0].revents == 0) continue;
    // The replies waiting are read, up to the bound; a refused frame ends the
    // round too, and the next ppoll comes back at once if more are queued.
    for (int reads = 0; reads < RangeSchedule::kReadsPerWake; ++reads) {
      int error = 0;
      const std::optional<ArpFrame::Reply> reply = socket_.Receive(error);
      if (error != 0) failure = error;
      if (!reply) break;
      const std::optional<std::uint32_t> place = plan_.targets.IndexOf(reply->address);
      if (place && asked[*place] && answers.Add(reply->address, reply->mac)) {
        events_.answered(reply->address, {reply->mac});
      }
    }
    if (failure != 0) break;
  }
  if (const auto asked = schedule.Progress(Clock::now(), true)) events_.asked(*asked);
  const std::size_t notAsked = schedule.NotAsked();
  if (failure != 0 && !stopped) {
    events_.finished(Problem(socket_.Adapter().name, failure, notAsked), notAsked,
                     LinkGone(failure) ? ENETDOWN : failure);
  } else {
    events_.finished({}, notAsked, 0);
  }
}
