#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/ArpFrame.h"
#include "net/HelperArpEngine.h"
#include "support/LabTest.h"
#include "support/ReachableCopies.h"

// The engine with the real vantrel-arp-helper on the lab's computer: what a
// window or vantrel-scan without CAP_NET_RAW gets.
namespace {

std::uint32_t Host(const std::string& dotted) {
  in_addr a{};
  inet_pton(AF_INET, dotted.c_str(), &a);
  return ntohl(a.s_addr);
}

std::string Dotted(std::uint32_t address) {
  in_addr a{htonl(address)};
  char text[INET_ADDRSTRLEN];
  return inet_ntop(AF_INET, &a, text, sizeof text);
}

// Every MAC at each address of the lab's machines, sorted: devices sharing an
// address all answer for it. With the foreign ones or only the computer's subnet.
std::map<std::string, std::vector<std::string>> Expected(bool withForeign) {
  const LabTopology& site = LabSession::Topology();
  std::map<std::string, std::vector<std::string>> expected{{site.router.address, {site.router.mac}}};
  for (const auto& d : withForeign ? site.devices : site.OnSubnet()) expected[d.ip].push_back(d.mac);
  for (auto& [ip, macs] : expected) std::sort(macs.begin(), macs.end());
  return expected;
}

std::vector<std::string> Sorted(const std::vector<MacAddress>& macs) {
  std::vector<std::string> texts;
  for (const MacAddress& m : macs) texts.push_back(m.Text());
  std::sort(texts.begin(), texts.end());
  return texts;
}

// Every address the whole-range engine heard, as "ip mac" (several MACs sorted
// and joined by ","), and every Ask that failed.
std::string SweepThrough(const std::string& helper) {
  const std::uint32_t first = Host(LabSession::Topology().firstAddress);
  std::string why;
  auto engine = HelperArpEngine::Start(helper, {"eth0", first, 254, 2, true}, why);
  if (!engine) return "no engine: " + why;
  std::vector<ArpEngine::Answer> answers(254);
  std::vector<std::thread> askers;
  for (int k = 0; k < 254; ++k) askers.emplace_back([&, k] { answers[k] = engine->Ask(first + k); });
  for (std::thread& t : askers) t.join();
  std::string heard;
  for (int k = 0; k < 254; ++k) {
    if (answers[k].error != 0) heard += Dotted(first + k) + " error " + std::to_string(answers[k].error) + "\n";
    if (answers[k].macs.empty()) continue;
    heard += Dotted(first + k);
    const std::vector<std::string> macs = Sorted(answers[k].macs);
    for (std::size_t m = 0; m < macs.size(); ++m) heard += (m == 0 ? " " : ",") + macs[m];
    heard += "\n";
  }
  return heard + engine->Finish();
}

std::string ExpectedSweep() {
  std::map<std::uint32_t, std::string> ordered;
  for (const auto& [ip, macs] : Expected(false)) {
    std::string line = ip;
    for (std::size_t m = 0; m < macs.size(); ++m) line += (m == 0 ? " " : ",") + macs[m];
    ordered[Host(ip)] = line + "\n";
  }
  std::string text;
  for (const auto& [address, line] : ordered) text += line;
  return text;
}

class HelperArpEngineLabTest : public LabTest {};

TEST_F(HelperArpEngineLabTest, AWholeSweepThroughTheHelperHearsEveryDevice) {
  std::string why;
  EXPECT_TRUE(HelperArpEngine::Usable(VANTREL_ARP_HELPER_PATH, "eth0", why)) << why;
  EXPECT_FALSE(HelperArpEngine::Usable(VANTREL_ARP_HELPER_PATH, "lo", why));
  EXPECT_EQ(why, "the ARP helper refuses adapter lo: lo is not an Ethernet adapter");
  EXPECT_EQ(SweepThrough(VANTREL_ARP_HELPER_PATH), ExpectedSweep());
}

// Every machine of the lab asked at once: those sharing an address with all
// their MACs, the late one within the hearing, the foreign one through a probe.
TEST_F(HelperArpEngineLabTest, LookUpsOneByOneHearTheDeviceOrNobody) {
  std::string why;
  auto engine = HelperArpEngine::Start(VANTREL_ARP_HELPER_PATH, {"eth0", 0, 0, 10, false}, why);
  ASSERT_TRUE(engine) << why;
  const std::map<std::string, std::vector<std::string>> expected = Expected(true);
  std::map<std::string, ArpEngine::Answer> answers;
  for (const auto& [ip, macs] : expected) answers[ip];
  const std::string silent = LabSession::Topology().silentAddress;
  answers[silent];
  std::vector<std::thread> askers;
  for (auto& entry : answers) askers.emplace_back([&engine, e = &entry] { e->second = engine->Ask(Host(e->first)); });
  for (std::thread& t : askers) t.join();
  for (const auto& [ip, macs] : expected) {
    EXPECT_EQ(answers[ip].error, 0) << ip;
    EXPECT_EQ(Sorted(answers[ip].macs), macs) << ip;
  }
  EXPECT_EQ(answers[silent].error, 0);
  EXPECT_TRUE(answers[silent].macs.empty());
  EXPECT_EQ(engine->Finish(), "");
}

// What least privilege is for: nobody, without any capability, sweeps through
// a copy of the helper that holds cap_net_raw+ep, and is told how to fix a
// copy that does not.
TEST_F(HelperArpEngineLabTest, NobodySweepsThroughTheCapabilityHelper) {
  ReachableCopies copies;
  const std::string capable = copies.Copy(VANTREL_ARP_HELPER_PATH, "vantrel-arp-helper");
  const std::string plain = copies.Copy(VANTREL_ARP_HELPER_PATH, "plain/vantrel-arp-helper");
  ASSERT_TRUE(copies.Ready()) << copies.Failure();
  const int given = std::system(("setcap cap_net_raw+ep " + capable).c_str());
  if (given != 0) GTEST_SKIP() << "this file system refuses file capabilities";
  std::string result;
  const bool ran = LabSession::RunUnprivileged(
      [&] {
        std::string why;
        const bool plainUsable = HelperArpEngine::Usable(plain, "eth0", why);
        return std::string(plainUsable ? "plain usable\n" : why + "\n") + SweepThrough(capable);
      },
      &result);
  ASSERT_TRUE(ran) << result;
  EXPECT_EQ(result, "the ARP helper " + plain + " does not hold CAP_NET_RAW: give it with sudo setcap cap_net_raw+ep " +
                        plain + "\n" + ExpectedSweep());
}

// What a range sweep through the helper told: every address that answered
// as "ip mac" (several MACs sorted and joined by ","), in address order, then
// "asked N" (its last progress) and "finished PROBLEM|NOTASKED|ERROR".
class RangeRecord {
 public:
  RangeSweep::Events Events() {
    return {[this](Ipv4Address address, const std::vector<MacAddress>& macs) {
              std::lock_guard lock(mutex_);
              for (const MacAddress& mac : macs) heard_[address.HostOrder()].push_back(mac);
            },
            [this](std::size_t asked) {
              std::lock_guard lock(mutex_);
              asked_ = asked;
              changed_.notify_all();
            },
            [this](const std::string& problem, std::size_t notAsked, int error) {
              std::lock_guard lock(mutex_);
              finished_ = problem + "|" + std::to_string(notAsked) + "|" + std::to_string(error);
              changed_.notify_all();
            }};
  }
  void WaitForProgress() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return asked_ > 0 || !finished_.empty(); });
  }
  std::string Told() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !finished_.empty(); });
    std::string text;
    for (const auto& [address, macs] : heard_) {
      text += Dotted(address);
      const std::vector<std::string> sorted = Sorted(macs);
      for (std::size_t m = 0; m < sorted.size(); ++m) text += (m == 0 ? " " : ",") + sorted[m];
      text += "\n";
    }
    return text + "asked " + std::to_string(asked_) + "\nfinished " + finished_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::uint32_t, std::vector<MacAddress>> heard_;
  std::size_t asked_ = 0;
  std::string finished_;
};

// The /22 that holds the computer's subnet, and the foreign devices' addresses.
RangeSweep::Plan LabRange() {
  const LabTopology& site = LabSession::Topology();
  std::string text = Dotted(Host(site.firstAddress) & 0xFFFFFC00u) + "/22";
  for (const auto& d : site.devices) {
    if (!d.ip.empty() && (Host(d.ip) & 0xFFFFFC00u) != (Host(site.firstAddress) & 0xFFFFFC00u)) text += "," + d.ip;
  }
  std::string error;
  RangeSweep::Plan plan;
  plan.adapter = "eth0";
  plan.targets = Ipv4RangeList::Parse(text, error).value();
  plan.rate = 1000;
  return plan;
}

std::string ExpectedRange(const RangeSweep::Plan& plan) {
  std::map<std::uint32_t, std::string> ordered;
  for (const auto& [ip, macs] : Expected(true)) {
    if (!plan.targets.Contains(Ipv4Address::FromHostOrder(Host(ip)))) continue;
    std::string line = ip;
    for (std::size_t m = 0; m < macs.size(); ++m) line += (m == 0 ? " " : ",") + macs[m];
    ordered[Host(ip)] = line + "\n";
  }
  std::string text;
  for (const auto& [address, line] : ordered) text += line;
  return text + "asked " + std::to_string(plan.targets.Count()) + "\nfinished |0|0";
}

// Processes running the program at path.
int Running(const std::string& path) {
  int running = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path() / "exe", error) == path) ++running;
  }
  return running;
}

// A range beyond the /24, by nobody through the capability helper: every
// device in it heard, each MAC once, progress to the whole range.
TEST_F(HelperArpEngineLabTest, NobodySweepsARangeThroughTheCapabilityHelper) {
  ReachableCopies copies;
  const std::string capable = copies.Copy(VANTREL_ARP_HELPER_PATH, "vantrel-arp-helper");
  ASSERT_TRUE(copies.Ready()) << copies.Failure();
  if (std::system(("setcap cap_net_raw+ep " + capable).c_str()) != 0) {
    GTEST_SKIP() << "this file system refuses file capabilities";
  }
  const RangeSweep::Plan plan = LabRange();
  std::string result;
  const bool ran = LabSession::RunUnprivileged(
      [&] {
        RangeRecord record;
        std::string why;
        auto sweep = HelperArpEngine::SweepRange(capable, plan, record.Events(), why);
        return sweep ? record.Told() : "no sweep: " + why;
      },
      &result);
  ASSERT_TRUE(ran) << result;
  EXPECT_EQ(result, ExpectedRange(plan));
}

// Interrupted mid-sweep (the window closed, vantrel-scan interrupted): the
// helper is ended at once and nothing of it is left.
TEST_F(HelperArpEngineLabTest, StoppingARangeSweepEndsTheHelperAtOnce) {
  // A path of its own, so that no other test's helper is counted.
  ReachableCopies copies;
  const std::string helper = copies.Copy(VANTREL_ARP_HELPER_PATH, "stopped/vantrel-arp-helper");
  ASSERT_TRUE(copies.Ready()) << copies.Failure();
  std::string error;
  RangeSweep::Plan plan;
  plan.adapter = "eth0";
  plan.targets = Ipv4RangeList::Parse("10.77.0.0/16", error).value();
  plan.rate = 50;
  RangeRecord record;
  std::string why;
  auto sweep = HelperArpEngine::SweepRange(helper, plan, record.Events(), why);
  ASSERT_TRUE(sweep) << why;
  record.WaitForProgress();
  EXPECT_EQ(Running(helper), 1);
  sweep->Stop();
  const std::string told = record.Told();
  sweep.reset();
  // Not asked: what its last progress line left.
  const std::size_t asked = told.find("asked ");
  ASSERT_NE(asked, std::string::npos) << told;
  const long last = std::stol(told.substr(asked + 6));
  EXPECT_GT(last, 0);
  EXPECT_LT(last, 1000);
  EXPECT_EQ(told.substr(told.find("finished ")), "finished |" + std::to_string(65534 - last) + "|0") << told;
  EXPECT_EQ(Running(helper), 0);
}

}  // namespace
