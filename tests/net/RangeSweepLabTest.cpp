#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fstream>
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
#include "net/EchoRangeSweep.h"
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
    events.answered = [this](Ipv4Address address, const std::vector<MacAddress>& macs) {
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

// The addresses of targets that answer ping, each with the MACs its answer
// may carry: the device's (one of a shared address's, whichever the kernel's
// neighbour table kept), none beyond the router.
std::map<std::string, std::set<std::string>> PingAnswersIn(const Ipv4RangeList& targets) {
  std::map<std::string, std::set<std::string>> answers;
  const auto add = [&](const std::string& ip, const std::string& mac) {
    const auto address = Ipv4Address::Parse(ip);
    if (address && targets.Contains(*address)) answers[ip].insert(mac);
  };
  add(Site().router.address, Site().router.mac);
  add(Site().router.wanAddress, "");
  add(Site().far.address, "");
  for (const LabTopology::Device& d : Site().OnSubnet()) {
    if (!d.ignoresPing) add(d.ip, d.mac);
  }
  return answers;
}

bool IsEchoOrArpRequest(std::span<const std::uint8_t> frame) {
  return FrameCapture::IsArpRequest(frame) || FrameCapture::IsIcmpEchoRequest(frame);
}

// Who may open an ICMP datagram socket in the computer's namespace; "1 0"
// leaves a raw socket to root. Put back as it was.
class PingGroups {
 public:
  explicit PingGroups(const std::string& range) : before_(Read()) { Write(range); }
  ~PingGroups() { Write(before_); }

 private:
  static constexpr const char* kPath = "/proc/sys/net/ipv4/ping_group_range";
  static std::string Read() {
    std::ifstream in(kPath);
    std::string low, high;
    in >> low >> high;
    return low + " " + high;
  }
  static void Write(const std::string& range) {
    std::ofstream out(kPath);
    out << range << "\n";
  }
  std::string before_;
};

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

  std::unique_ptr<RangeSweep> SweepByPing(const RangeSweep::Plan& plan, Told& told) const {
    std::string why;
    auto sweep = EchoRangeSweep::Start(plan, told.Events(), why);
    EXPECT_TRUE(sweep) << why;
    return sweep;
  }

  // Half a second into a sweep of RANGE at 500 a second by ARP or by ping, Stop.
  void ExpectStopEndsTheSweepAtOnce(const std::string& range, bool byArp) const {
    const RangeSweep::Plan plan = Plan(range, 500);
    FrameCapture wire("eth0", byArp ? FrameCapture::IsArpRequest : FrameCapture::IsIcmpEchoRequest);
    ASSERT_TRUE(wire.Valid());
    Told told;
    auto sweep = byArp ? SweepByArp(plan, told) : SweepByPing(plan, told);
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
    ASSERT_FALSE(told.Asked().empty());
    EXPECT_EQ(told.NotAsked() + told.Asked().back(), plan.targets.Count());
    EXPECT_EQ(wire.Times().size(), sentByFinish);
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

// A device streaming hostile frames through the whole sweep: none counts,
// and with a well-formed reply for the silent address among them, that
// address is heard once with the forged MAC, however often it is repeated.
// The device's own address is left out of the range: a reply in its name
// would be well-formed.
TEST_F(RangeSweepLab, ArpCountsOnlyWellFormedRepliesEachOnce) {
  LabTopology::Device device;
  for (const auto& group : Site().AddressGroups()) {
    if (group.size() == 1) device = group.front();
  }
  ASSERT_FALSE(device.name.empty());
  const RangeSweep::Plan plan = Plan(Site().silentAddress + ",10.77.2.0/23", 500);
  ASSERT_FALSE(plan.targets.Contains(*Ipv4Address::Parse(device.ip)));
  for (const std::string mode : {"hostile", "answer"}) {
    SCOPED_TRACE(mode);
    std::string out;
    int injected = -1;
    std::thread injector([&] {
      injected = Lab().Lab({"devexec", device.name, "python3", "-c", ArpInjector(), Site().computer.mac,
                            Site().silentAddress, device.ip, Site().computer.address, mode, "2.5"},
                           &out);
    });
    std::this_thread::sleep_for(milliseconds(400));  // the injector is sending by now
    Told told;
    auto sweep = SweepByArp(plan, told);
    const bool finished = sweep && told.WaitFinished(std::chrono::seconds(5));
    injector.join();
    ASSERT_TRUE(finished);
    ASSERT_EQ(injected, 0) << out;
    using Answers = std::map<std::string, std::vector<std::string>>;
    const Answers expected = mode == "answer" ? Answers{{Site().silentAddress, {"02:66:00:00:00:99"}}} : Answers{};
    EXPECT_EQ(told.Answers(), expected);
  }
}

// Stop mid-sweep ends it at once: finished soon, with what was not asked,
// and not one more request on the cable.
TEST_F(RangeSweepLab, ArpStopEndsTheSweepAtOnce) { ExpectStopEndsTheSweepAtOnce("10.77.0.0/20", true); }

TEST_F(RangeSweepLab, PingStopEndsTheSweepAtOnce) { ExpectStopEndsTheSweepAtOnce("10.78.0.0/20", false); }

// An adapter whose queue has room for fewer frames than the rate (a slow
// link: the send refused with ENOBUFS) slows the sweep down and loses
// nothing: every target asked once, and no problem.
TEST_F(RangeSweepLab, ArpWaitsForRoomInTheAdaptersQueue) {
  std::string out;
  ASSERT_EQ(Lab().Lab({"exec", "tc", "qdisc", "add", "dev", "eth0", "root", "tbf", "rate", "400kbit", "burst", "1600",
                       "limit", "200"},
                      &out),
            0)
      << out;
  const RangeSweep::Plan plan = Plan("10.77.0.0/23", 10000);
  FrameCapture wire("eth0", FrameCapture::IsArpRequest);
  Told told;
  auto sweep = SweepByArp(plan, told);
  const bool finished = sweep && told.WaitFinished(std::chrono::seconds(30));
  sweep.reset();
  EXPECT_EQ(Lab().Lab({"exec", "tc", "qdisc", "del", "dev", "eth0", "root"}, &out), 0) << out;
  ASSERT_TRUE(wire.Valid());
  ASSERT_TRUE(finished);
  EXPECT_EQ(told.Problem(), "");
  EXPECT_EQ(told.NotAsked(), 0u);
  EXPECT_EQ(wire.Times().size(), plan.targets.Count() - 1);
}

// Ping through one socket (a datagram one, and raw where ping_group_range
// refuses that): every address that answers, with its MAC on the computer's
// subnet and none beyond the router, within the rate counting the ARP
// requests the kernel sends for the echoes; targets without a route are
// reported, not silently lost.
TEST_F(RangeSweepLab, PingHearsEveryAnsweringAddressWithinTheRate) {
  struct Case {
    std::string range;
    std::string pingGroups;
    std::size_t unroutable;
  };
  for (const Case& c : {Case{"10.77.0.0/24,10.78.0.0/24", "0 2147483647", 0},
                        Case{"10.77.0.0/24,10.78.0.0/24", "1 0", 0}, Case{"10.77.0.0/22", "0 2147483647", 767}}) {
    SCOPED_TRACE(c.range + " with ping_group_range " + c.pingGroups);
    std::string out;
    ASSERT_EQ(Lab().Lab({"exec", "ip", "neigh", "flush", "all"}, &out), 0) << out;
    const PingGroups groups(c.pingGroups);
    const RangeSweep::Plan plan = Plan(c.range, 500);
    FrameCapture wire("eth0", IsEchoOrArpRequest);
    ASSERT_TRUE(wire.Valid());
    Told told;
    const auto sweep = SweepByPing(plan, told);
    ASSERT_TRUE(sweep);
    ASSERT_TRUE(told.WaitFinished(std::chrono::seconds(30)));
    const std::map<std::string, std::set<std::string>> expected = PingAnswersIn(plan.targets);
    const std::map<std::string, std::vector<std::string>> answers = told.Answers();
    EXPECT_EQ(answers.size(), expected.size());
    for (const auto& [address, macs] : answers) {
      ASSERT_EQ(macs.size(), 1u) << address;
      EXPECT_TRUE(expected.contains(address) && expected.at(address).contains(macs.front()))
          << address << " answered with " << macs.front();
    }
    EXPECT_EQ(told.NotAsked(), c.unroutable);
    if (c.unroutable == 0) {
      EXPECT_EQ(told.Problem(), "");
      EXPECT_EQ(told.Error(), 0);
    } else {
      EXPECT_NE(told.Problem().find("767 addresses have no route"), std::string::npos) << told.Problem();
      EXPECT_EQ(told.Error(), ENETUNREACH);
    }
    const std::vector<std::size_t> asked = told.Asked();
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back(), plan.targets.Count());
    // The kernel's last ARP requests for the last echoes come up to two
    // seconds after them: they are the sweep's frames too.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    EXPECT_LE(FrameCapture::MostInOneSecond(wire.Times()), 500u);
  }
}

}  // namespace
