#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "FrameCapture.h"
#include "NetLab.h"
#include "base/Ipv4Address.h"
#include "base/Ipv4RangeList.h"
#include "link/LinkAdapter.h"
#include "net/PacketArpEngine.h"
#include "net/RangeSweep.h"

namespace {
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const LabTopology& Site() { return LabSession::Topology(); }

Ipv4RangeList Targets(const std::string& text) {
  std::string error;
  const auto list = Ipv4RangeList::Parse(text, error);
  EXPECT_TRUE(list) << error;
  return list.value_or(Ipv4RangeList());
}

// What a sweep told, from its engine's thread.
class Told {
 public:
  RangeSweep::Events Events() {
    RangeSweep::Events events;
    events.answered = [this](Ipv4Address address, std::vector<MacAddress> macs) {
      const std::lock_guard lock(mutex_);
      if (finished_ != 0) ++late_;
      std::vector<std::string>& heard = answers_[address.Text()];
      for (const MacAddress& mac : macs) heard.push_back(mac.Text());
      if (macs.empty()) heard.push_back("");
    };
    events.asked = [this](std::size_t asked) {
      const std::lock_guard lock(mutex_);
      if (finished_ != 0) ++late_;
      asked_.push_back(asked);
    };
    events.finished = [this](std::string problem, std::size_t notAsked, int error) {
      const std::lock_guard lock(mutex_);
      ++finished_;
      problem_ = std::move(problem);
      notAsked_ = notAsked;
      error_ = error;
      finishedAt_ = Clock::now();
      done_.notify_all();
    };
    return events;
  }

  bool WaitFinished(Clock::duration most) {
    std::unique_lock lock(mutex_);
    return done_.wait_for(lock, most, [this] { return finished_ != 0; });
  }

  // Each address with the MACs heard there, sorted ("" for an answer without one).
  std::map<std::string, std::vector<std::string>> Answers() const {
    const std::lock_guard lock(mutex_);
    auto answers = answers_;
    for (auto& [address, macs] : answers) std::sort(macs.begin(), macs.end());
    return answers;
  }
  std::vector<std::size_t> Asked() const {
    const std::lock_guard lock(mutex_);
    return asked_;
  }
  int Finished() const {
    const std::lock_guard lock(mutex_);
    return finished_;
  }
  int Late() const {
    const std::lock_guard lock(mutex_);
    return late_;
  }
  std::string Problem() const {
    const std::lock_guard lock(mutex_);
    return problem_;
  }
  std::size_t NotAsked() const {
    const std::lock_guard lock(mutex_);
    return notAsked_;
  }
  int Error() const {
    const std::lock_guard lock(mutex_);
    return error_;
  }
  Clock::time_point FinishedAt() const {
    const std::lock_guard lock(mutex_);
    return finishedAt_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable done_;
  std::map<std::string, std::vector<std::string>> answers_;
  std::vector<std::size_t> asked_;
  int finished_ = 0;
  int late_ = 0;
  std::string problem_;
  std::size_t notAsked_ = 0;
  int error_ = 0;
  Clock::time_point finishedAt_;
};

// Every MAC the link holds at each address of targets that a lab machine has,
// sorted: devices sharing an address each answer, foreign ones answer a probe.
std::map<std::string, std::vector<std::string>> ArpAnswersIn(const Ipv4RangeList& targets) {
  std::map<std::string, std::vector<std::string>> macs;
  const auto add = [&](const std::string& ip, const std::string& mac) {
    const auto address = Ipv4Address::Parse(ip);
    if (address && targets.Contains(*address)) macs[ip].push_back(mac);
  };
  add(Site().router.address, Site().router.mac);
  for (const LabTopology::Device& d : Site().devices) add(d.ip, d.mac);
  for (auto& [address, list] : macs) std::sort(list.begin(), list.end());
  return macs;
}

class RangeSweepLab : public NetLab {
 protected:
  void SetUp() override {
    NetLab::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::string error;
    const std::optional<LinkAdapter> adapter = LinkAdapter::Find("eth0", error);
    ASSERT_TRUE(adapter) << error;
    adapter_ = *adapter;
    std::string out;
    ASSERT_EQ(Lab().Lab({"exec", "ip", "neigh", "flush", "all"}, &out), 0) << out;
  }

  RangeSweep::Plan Plan(const std::string& text, int rate) const {
    RangeSweep::Plan plan;
    plan.adapter = "eth0";
    plan.targets = Targets(text);
    plan.rate = rate;
    plan.skip = {*Ipv4Address::Parse(Site().computer.address)};
    return plan;
  }

  std::unique_ptr<RangeSweep> SweepByArp(const RangeSweep::Plan& plan, Told& told) const {
    int error = 0;
    auto sweep = PacketArpEngine::SweepRange(adapter_, plan, told.Events(), error);
    EXPECT_TRUE(sweep) << "errno " << error;
    return sweep;
  }

  LinkAdapter adapter_;
};

// A range beyond the computer's /24, written as a block and as a list with
// foreign subnets: every MAC at every lab address in it, each once, every
// target asked once (the computer's own address counted, not sent), never
// more than the rate in any second on the cable.
TEST_F(RangeSweepLab, ArpHearsEveryDeviceOfTheRangeWithinTheRate) {
  struct Case {
    std::string range;
    int rate;
  };
  for (const Case& c : {Case{"10.77.0.0/22", 500},
                        Case{"10.77.0.10-10.77.0.70,192.168.0.90,192.168.1.100-192.168.1.120,172.16.5.0/24", 200}}) {
    SCOPED_TRACE(c.range);
    const RangeSweep::Plan plan = Plan(c.range, c.rate);
    FrameCapture wire("eth0", FrameCapture::IsArpRequest);
    ASSERT_TRUE(wire.Valid());
    Told told;
    const auto start = Clock::now();
    const auto sweep = SweepByArp(plan, told);
    ASSERT_TRUE(sweep);
    const double sending = 1000.0 * (plan.targets.Count() - 1) / c.rate;
    ASSERT_TRUE(told.WaitFinished(milliseconds(static_cast<long>(sending) + 5000)));
    const double took = MillisecondsSince(start);
    EXPECT_EQ(told.Problem(), "");
    EXPECT_EQ(told.NotAsked(), 0u);
    EXPECT_EQ(told.Error(), 0);
    EXPECT_EQ(told.Answers(), ArpAnswersIn(plan.targets));
    const std::vector<std::size_t> asked = told.Asked();
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back(), plan.targets.Count());
    EXPECT_TRUE(std::is_sorted(asked.begin(), asked.end()));
    // The 400 ms hearing after the last request, and a little slack for a busy machine.
    EXPECT_GE(took, sending + 350) << "sweep of " << plan.targets.Count() << " at " << c.rate << "/s";
    EXPECT_LT(took, sending + 400 + 1000);
    const auto frames = wire.Times();
    EXPECT_EQ(frames.size(), plan.targets.Count() - (plan.targets.Contains(plan.skip.front()) ? 1 : 0));
    EXPECT_LE(FrameCapture::MostInOneSecond(frames), static_cast<std::size_t>(c.rate));
    RecordProperty("took_ms_" + std::to_string(plan.targets.Count()), std::to_string(took));
  }
}

// Stop mid-sweep ends it at once: finished soon, with what was not asked,
// and not one more request on the cable.
TEST_F(RangeSweepLab, ArpStopEndsTheSweepAtOnce) {
  const RangeSweep::Plan plan = Plan("10.77.0.0/20", 500);
  FrameCapture wire("eth0", FrameCapture::IsArpRequest);
  ASSERT_TRUE(wire.Valid());
  Told told;
  auto sweep = SweepByArp(plan, told);
  ASSERT_TRUE(sweep);
  std::this_thread::sleep_for(milliseconds(500));
  const auto stop = Clock::now();
  sweep->Stop();
  ASSERT_TRUE(told.WaitFinished(std::chrono::seconds(2)));
  const double ended = std::chrono::duration<double, std::milli>(told.FinishedAt() - stop).count();
  EXPECT_LT(ended, 100.0);
  const std::size_t sentByFinish = wire.Times().size();
  sweep.reset();
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(told.Finished(), 1);
  EXPECT_EQ(told.Late(), 0);
  EXPECT_EQ(told.Problem(), "");
  EXPECT_GT(told.NotAsked(), plan.targets.Count() - 600);
  EXPECT_EQ(told.NotAsked() + told.Asked().back(), plan.targets.Count());
  EXPECT_EQ(wire.Times().size(), sentByFinish);
}
}  // namespace
