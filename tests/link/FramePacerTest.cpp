#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <vector>

#include "link/FramePacer.h"

// The pacer with made-up clocks: the sender below sends everything due each
// time it wakes, as the helper does, and wakes when the test says.
namespace {

using Clock = FramePacer::Clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

const Clock::time_point kStart = Clock::time_point() + seconds(1000);

// Sends count frames, waking at each of wakes (in order; after the last, at
// every Due()), and returns when each left.
std::vector<Clock::time_point> SendAll(FramePacer& pacer, std::size_t count, std::vector<Clock::time_point> wakes) {
  std::vector<Clock::time_point> sent;
  std::size_t w = 0;
  Clock::time_point now = kStart;
  while (sent.size() < count) {
    now = w < wakes.size() ? std::max(now, wakes[w++]) : std::max(now, pacer.Due());
    while (sent.size() < count && pacer.Due() <= now) {
      pacer.Sent(now);
      sent.push_back(now);
    }
  }
  return sent;
}

// The most frames any half-open second [t, t + 1 s) holds: frame i + rate
// must leave at least a second after frame i.
std::size_t FullestSecond(const std::vector<Clock::time_point>& sent) {
  std::size_t fullest = 0, first = 0;
  for (std::size_t last = 0; last < sent.size(); ++last) {
    while (sent[last] - sent[first] >= seconds(1)) ++first;
    fullest = std::max(fullest, last - first + 1);
  }
  return fullest;
}

TEST(FramePacer, AnOnTimeSenderSendsOnAnEvenSchedule) {
  FramePacer pacer(500, kStart);
  EXPECT_EQ(pacer.Due(), kStart);
  const std::vector<Clock::time_point> sent = SendAll(pacer, 1500, {});
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(std::chrono::round<std::chrono::microseconds>(sent[i] - kStart), milliseconds(2 * i)) << i;
  }
  EXPECT_EQ(pacer.SentCount(), 1500u);
  EXPECT_EQ(FullestSecond(sent), 500u);
}

// A sender that wakes late (a coarse timer, a busy computer, a stall of
// seconds) sends what is due at once, so the sweep keeps its length; but
// never more than the rate in any one second.
TEST(FramePacer, ALateSenderCatchesUpWithoutEverExceedingTheRate) {
  const struct {
    const char* what;
    int rate;
    std::size_t count;
    std::vector<Clock::time_point> wakes;
  } cases[] = {
      {"a 15 ms timer", 500, 2000, {}},
      {"a stall of 2.5 s after 250 frames", 500, 3000, {kStart + milliseconds(498), kStart + milliseconds(3000)}},
      {"late from the start", 500, 1200, {kStart + seconds(3)}},
      {"several stalls",
       1000,
       5000,
       {kStart + milliseconds(100), kStart + milliseconds(700), kStart + milliseconds(1900), kStart + seconds(4)}},
      {"the lowest rate", 10, 50, {kStart + seconds(2)}},
      {"the highest rate, late", 10000, 30000, {kStart + milliseconds(1500)}},
  };
  for (const auto& c : cases) {
    std::vector<Clock::time_point> wakes = c.wakes;
    if (wakes.empty()) {
      for (int ms = 15; ms < 10000; ms += 15) wakes.push_back(kStart + milliseconds(ms));
    }
    FramePacer pacer(c.rate, kStart);
    const std::vector<Clock::time_point> sent = SendAll(pacer, c.count, wakes);
    EXPECT_LE(FullestSecond(sent), static_cast<std::size_t>(c.rate)) << c.what;
    for (std::size_t i = 0; i < sent.size(); ++i) {
      // Never before its place in the even schedule.
      ASSERT_GE(sent[i], kStart + FramePacer::Span(i + 1, c.rate)) << c.what << " " << i;
    }
    // Caught up: no later than the last stall plus the time the rest takes at the rate.
    const Clock::time_point lastWake = c.wakes.empty() ? kStart : c.wakes.back();
    EXPECT_LE(sent.back(), std::max(kStart + FramePacer::Span(c.count, c.rate) + milliseconds(15),
                                    lastWake + FramePacer::Span(c.count, c.rate) + seconds(1)))
        << c.what;
  }
}

TEST(FramePacer, TheRateIsClampedToItsBounds) {
  const struct {
    int asked, rate;
  } cases[] = {{-5, 10}, {0, 10}, {9, 10}, {10, 10}, {500, 500}, {10000, 10000}, {10001, 10000}, {1000000, 10000}};
  for (const auto& c : cases) {
    FramePacer pacer(c.asked, kStart);
    EXPECT_EQ(pacer.Rate(), c.rate) << c.asked;
    pacer.Sent(kStart);
    EXPECT_EQ(pacer.Due() - kStart, FramePacer::Span(2, c.rate)) << c.asked;
  }
  EXPECT_EQ(FramePacer::kDefaultRate, 500);
}

TEST(FramePacer, SpanIsTheTimeFromTheFirstFrameToTheLast) {
  const struct {
    std::size_t count;
    int rate;
    Clock::duration span;
  } cases[] = {
      {0, 500, {}},
      {1, 500, {}},
      {2, 500, milliseconds(2)},
      {4094, 500, milliseconds(8186)},
      {65536, 500, milliseconds(131070)},
      {65536, 5000, milliseconds(13107)},
      {5, 0, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(std::chrono::round<milliseconds>(FramePacer::Span(c.count, c.rate)), c.span) << c.count << " " << c.rate;
  }
}

}  // namespace
