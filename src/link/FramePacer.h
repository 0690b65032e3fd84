#pragma once

#include <chrono>
#include <cstddef>
#include <vector>

// When the next frame of a range sweep may leave, so that the cable never
// carries more than the rate in any one second: switches' broadcast storm
// control (often 500 packets a second) drops what goes beyond it, and the
// sweep would silently lose answers.
//
// Frame i is due at start + i / rate, an even schedule a sender that wakes
// late catches up on (sending what is due at once keeps a sweep's length at
// count / rate however coarse the sleeps). Catching up must not make a burst,
// so frame i is also never sent before frame i - rate was, plus one second:
// a ring of the last rate send times. Pure: the caller tells the time, so the
// rule is tested with made-up clocks.
class FramePacer {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr int kDefaultRate = 500;
  static constexpr int kMinRate = 10;
  static constexpr int kMaxRate = 10000;

  // rate in frames a second, kMinRate to kMaxRate (clamped).
  FramePacer(int rate, Clock::time_point start);

  // The earliest time the next frame may leave.
  Clock::time_point Due() const;
  // The next frame left at now (now >= Due()).
  void Sent(Clock::time_point now);
  std::size_t SentCount() const { return sent_; }
  int Rate() const { return rate_; }
  // How long count frames take at this rate from the first: the sweep's
  // length before its last answer window.
  static Clock::duration Span(std::size_t count, int rate);

 private:
  int rate_;
  Clock::time_point start_;
  std::size_t sent_ = 0;
  std::vector<Clock::time_point> ring_;  // the last rate_ send times, oldest at sent_ % rate_
};
