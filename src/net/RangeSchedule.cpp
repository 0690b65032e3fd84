/*
 * Walks the shuffled targets at the pacer's rate, passing over own addresses and reporting
 * progress; each Next is followed by Sent or Passed.
 */
#include "net/RangeSchedule.h"

#include <algorithm>
#include <random>

namespace {
std::uint64_t Seed(std::uint64_t asked) {
  // A nonzero seed gives the same order every time; 0 joins two 32-bit random_device draws into
  // one 64-bit seed.
  if (asked != 0) return asked;
  std::random_device device;
  return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}
}  // namespace

RangeSchedule::RangeSchedule(const RangeSweep::Plan& plan, Clock::time_point start)
    : skip_(plan.skip), pacer_(plan.rate, start), lastSent_(start), toldAt_(start) {
  std::mt19937_64 generator(Seed(plan.seed));
  order_ = plan.targets.Shuffled(generator);
  // Sorted so that Next can test each target with binary_search.
  std::sort(skip_.begin(), skip_.end());
}

std::optional<RangeSchedule::Target> RangeSchedule::Next(Clock::time_point now) {
  while (next_ < order_.size() && std::binary_search(skip_.begin(), skip_.end(), order_[next_])) ++next_;
  if (next_ >= order_.size() || pacer_.Due() > now) return std::nullopt;
  return Target{static_cast<std::uint32_t>(next_), order_[next_]};
}

void RangeSchedule::Sent(Clock::time_point now, int frames) {
  // Each frame takes a pacer slot, so an echo that also makes ARP requests delays the next target;
  // 0 or fewer frames counts as one.
  for (int i = 0; i < std::max(frames, 1); ++i) pacer_.Sent(now);
  lastSent_ = now;
  ++next_;
}

void RangeSchedule::Passed() { ++next_; }

std::optional<std::size_t> RangeSchedule::Progress(Clock::time_point now, bool force) {
  if (told_ == next_) return std::nullopt;
  // While told_ is empty, the first report goes out however soon it comes.
  if (!force && told_ && now - toldAt_ < kProgressEvery) return std::nullopt;
  told_ = next_;
  toldAt_ = now;
  return next_;
}
