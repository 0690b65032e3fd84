#include "link/FramePacer.h"

#include <algorithm>

FramePacer::FramePacer(int rate, Clock::time_point start)
    : rate_(std::clamp(rate, kMinRate, kMaxRate)), start_(start), ring_(static_cast<std::size_t>(rate_)) {}

FramePacer::Clock::time_point FramePacer::Due() const {
  Clock::time_point due = start_ + Span(sent_ + 1, rate_);
  // The frame rate_ places back left at least a second before this one may.
  if (sent_ >= static_cast<std::size_t>(rate_)) {
    due = std::max(due, ring_[sent_ % ring_.size()] + std::chrono::seconds(1));
  }
  return due;
}

void FramePacer::Sent(Clock::time_point now) {
  ring_[sent_ % ring_.size()] = now;
  ++sent_;
}

FramePacer::Clock::duration FramePacer::Span(std::size_t count, int rate) {
  if (count == 0 || rate <= 0) return Clock::duration::zero();
  // Frame k (from 0) is due k / rate after the first.
  return std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(static_cast<double>(count - 1) / static_cast<double>(rate)));
}
