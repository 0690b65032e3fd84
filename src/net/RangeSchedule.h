#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/Ipv4Address.h"
#include "link/FramePacer.h"
#include "net/RangeSweep.h"

// The order and pace of one range sweep, as its engine's loop walks it: the
// targets shuffled, this computer's own addresses passed over (counted as
// asked, never sent), each target due when FramePacer says, and how far the
// sweep has come, told at most every kProgressEvery. Pure: the caller tells
// the time, so that the walk is tested with made-up clocks.
class RangeSchedule {
 public:
  using Clock = FramePacer::Clock;
  static constexpr std::chrono::milliseconds kProgressEvery{100};
  // The most answers an engine reads before it looks at the time and at Stop
  // again: a flood of forged frames must not hold up the next request or the
  // end (more waiting brings the next wait back at once).
  static constexpr int kReadsPerWake = 256;

  RangeSchedule(const RangeSweep::Plan& plan, Clock::time_point start);

  struct Target {
    std::uint32_t index = 0;  // its place in Order(): what names it in an echo's sequence
    Ipv4Address address;
  };
  // The next target to ask when it is due at now, after passing over own
  // addresses; nothing when it is not due yet or all were asked. The caller
  // then asks it and says Sent (it left), or Passed (nothing could leave).
  std::optional<Target> Next(Clock::time_point now);
  // The target Next gave left at now, and with it frames - 1 more frames
  // that it makes the kernel send (ARP requests for an echo's target).
  void Sent(Clock::time_point now, int frames = 1);
  // The target Next gave was not sent (no route to it...); it counts as asked.
  void Passed();
  // When the next target is due: only meaningful while !Done().
  Clock::time_point Due() const { return pacer_.Due(); }
  bool Done() const { return next_ >= order_.size(); }
  // The targets asked (or passed over) so far, and those not yet asked.
  std::size_t Asked() const { return next_; }
  std::size_t NotAsked() const { return order_.size() - next_; }
  // When the last frame left; the start when none has.
  Clock::time_point LastSent() const { return lastSent_; }
  // Asked(), when it has grown and kProgressEvery has passed since it was
  // last told (or force, at the end, when it has changed).
  std::optional<std::size_t> Progress(Clock::time_point now, bool force = false);
  const std::vector<Ipv4Address>& Order() const { return order_; }

 private:
  std::vector<Ipv4Address> order_;
  std::vector<Ipv4Address> skip_;  // sorted
  FramePacer pacer_;
  std::size_t next_ = 0;
  Clock::time_point lastSent_;
  std::optional<std::size_t> told_;
  Clock::time_point toldAt_;
};
