/*
 * Drives RangeSchedule by hand on a clock that never really runs. Next hands out the following
 * target once its time has come, Sent or Passed settles it, Due tells when the next one is
 * allowed, and Progress reports how many were asked. Each test checks pacing, counts and order
 * this way, without real time passing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "base/Ipv4RangeList.h"
#include "net/RangeSchedule.h"

namespace {
using Clock = RangeSchedule::Clock;
using std::chrono::milliseconds;

RangeSweep::Plan Plan(const std::string& text, int rate) {
  std::string error;
  RangeSweep::Plan plan;
  plan.targets = Ipv4RangeList::Parse(text, error).value_or(Ipv4RangeList());
  EXPECT_FALSE(plan.targets.Empty()) << error;
  plan.rate = rate;
  // A fixed seed makes the shuffled order the same on every run.
  plan.seed = 7;
  return plan;
}

// Own addresses are counted as asked without a frame or a wait, everything
// else is asked once at the pacer's time, and the walk is the seed's shuffle.
TEST(RangeSchedule, AsksEveryTargetOnceOnTimeAndPassesOverOwnAddresses) {
  RangeSweep::Plan plan = Plan("10.94.0.1-10.94.0.20", 10);
  plan.skip = {Ipv4Address(10, 94, 0, 5), Ipv4Address(10, 94, 0, 9), Ipv4Address(10, 1, 1, 1)};
  const Clock::time_point start{};
  RangeSchedule schedule(plan, start);
  std::vector<Ipv4Address> sent;
  Clock::time_point now = start;
  for (;;) {
    const auto target = schedule.Next(now);
    if (schedule.Done()) break;
    if (!target) {
      // No target yet, so the clock jumps to the pacer's next slot instead of waiting.
      now = schedule.Due();
      continue;
    }
    EXPECT_EQ(schedule.Order()[target->index], target->address);
    sent.push_back(target->address);
    schedule.Sent(now);
  }
  EXPECT_EQ(sent.size(), 18u);
  EXPECT_EQ(schedule.Asked(), 20u);
  EXPECT_EQ(schedule.NotAsked(), 0u);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), Ipv4Address(10, 94, 0, 5)), 0);
  // The first frame goes at the start, so 17 gaps of 100 ms follow it.
  EXPECT_EQ(now - start, milliseconds(1700)) << "18 frames at 10 a second";
  EXPECT_FALSE(std::is_sorted(sent.begin(), sent.end()));
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(std::adjacent_find(sent.begin(), sent.end()), sent.end());
}

// An echo that makes the kernel send up to three ARP requests costs four
// frames of the rate; a target that could not be sent costs none.
TEST(RangeSchedule, FramesAChargeMadeAndPassedTargetsCostNothing) {
  RangeSchedule schedule(Plan("10.94.0.1-10.94.0.3", 10), Clock::time_point{});
  Clock::time_point now{};
  ASSERT_TRUE(schedule.Next(now));
  schedule.Sent(now, 4);
  // A charge of 4 frames at 10 a second puts the next slot 400 ms on.
  EXPECT_EQ(schedule.Due() - now, milliseconds(400));
  EXPECT_FALSE(schedule.Next(now + milliseconds(399)));
  ASSERT_TRUE(schedule.Next(now + milliseconds(400)));
  schedule.Passed();
  // The passed target cost nothing, so another is handed out at the same instant.
  EXPECT_TRUE(schedule.Next(now + milliseconds(400)));
  EXPECT_EQ(schedule.Asked(), 2u);
  EXPECT_EQ(schedule.NotAsked(), 1u);
}

TEST(RangeSchedule, ProgressIsToldAtMostEveryTenthOfASecondAndAtTheEnd) {
  RangeSchedule schedule(Plan("10.94.0.0/24", 10000), Clock::time_point{});
  Clock::time_point now{};
  std::vector<std::size_t> told;
  // At 10000 a second a slot opens every 0.1 ms, so each 1 ms step sends one target and the 254
  // steps cover all 254 hosts of the /24.
  for (int step = 0; step < 254; ++step) {
    if (auto target = schedule.Next(now)) schedule.Sent(now);
    if (auto asked = schedule.Progress(now)) told.push_back(*asked);
    now += milliseconds(1);
  }
  if (auto asked = schedule.Progress(now, true)) told.push_back(*asked);
  EXPECT_FALSE(schedule.Progress(now, true)) << "nothing new to tell";
  // Reports come at 0, 100 and 200 ms, then the final one.
  ASSERT_EQ(told.size(), 4u);
  EXPECT_EQ(told.front(), 1u);
  EXPECT_EQ(told.back(), 254u);
  EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
}
}  // namespace
