#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "scan/NetworkScanProbe.h"
#include "support/LabTest.h"

namespace {
const LabTopology& Site() { return LabSession::Topology(); }

ScanProbe::SweepPlan ArpSweep(const std::string& first) {
  ScanProbe::SweepPlan plan;
  plan.method = 2;
  plan.adapter = "eth0";
  plan.first = first;
  plan.count = 254;
  return plan;
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The lab's devices that share an address, and what the link holds there.
std::vector<LabTopology::Device> Twins() {
  for (const auto& group : Site().AddressGroups()) {
    if (group.size() > 1) return group;
  }
  ADD_FAILURE() << "the lab has no devices sharing an address";
  return {};
}
std::vector<std::string> MacsOf(const std::vector<LabTopology::Device>& devices) {
  std::vector<std::string> macs;
  for (const LabTopology::Device& d : devices) macs.push_back(d.mac);
  return Sorted(macs);
}

// A device on a subnet of the switch the computer has no address on.
LabTopology::Device Stranger() {
  const std::vector<LabTopology::Device> foreign = Site().Foreign();
  if (foreign.empty()) ADD_FAILURE() << "the lab has no device on a foreign subnet";
  return foreign.empty() ? LabTopology::Device{} : foreign.front();
}

// The first address of the /24 that holds the stranger, e.g. 192.168.1.1.
std::string FirstOfForeignSubnet() {
  const std::string ip = Stranger().ip;
  return ip.substr(0, ip.rfind('.')) + ".1";
}

Ipv4RangeList Range(const std::string& text) {
  std::string error;
  const auto list = Ipv4RangeList::Parse(text, error);
  EXPECT_TRUE(list) << error;
  return list.value_or(Ipv4RangeList());
}

// What a range sweep tells the controller, from the engine's thread.
class RecordingSink : public ScanProbe::RangeSink {
 public:
  void Answered(Ipv4Address address, ScanProbe::MacList macs) override {
    const std::lock_guard lock(mutex_);
    for (std::string& mac : macs) answers_[address.Text()].push_back(std::move(mac));
    if (macs.empty()) answers_[address.Text()];
  }
  void Asked(std::size_t asked) override {
    const std::lock_guard lock(mutex_);
    asked_ = asked;
  }
  void Finished(std::string problem, std::size_t notAsked, int error) override {
    const std::lock_guard lock(mutex_);
    ++finished_;
    problem_ = std::move(problem);
    notAsked_ = notAsked;
    error_ = error;
    done_.notify_all();
  }
  bool Wait(std::chrono::seconds most) {
    std::unique_lock lock(mutex_);
    return done_.wait_for(lock, most, [this] { return finished_ != 0; });
  }

  std::mutex mutex_;
  std::condition_variable done_;
  std::map<std::string, std::vector<std::string>> answers_;
  std::size_t asked_ = 0;
  int finished_ = 0;
  std::string problem_;
  std::size_t notAsked_ = 0;
  int error_ = 0;
};

ScanProbe::RangePlan RangePlanOf(unsigned char method, const std::string& targets) {
  ScanProbe::RangePlan plan;
  plan.method = method;
  plan.adapter = "eth0";
  plan.targets = Range(targets);
  plan.rate = 1000;
  return plan;
}

class NetworkScanProbeLab : public LabTest {};

TEST_F(NetworkScanProbeLab, AnArpSweepHearsBothDevicesAtOneAddress) {
  NetworkScanProbe probe;
  ASSERT_EQ(probe.BeginSweep(ArpSweep(Site().firstAddress)), "");
  const std::vector<LabTopology::Device> twins = Twins();
  ASSERT_FALSE(twins.empty());
  ScanProbe::MacList macs;
  int error = -1;
  EXPECT_TRUE(probe.Arp(twins.front().ip.c_str(), macs, error));
  EXPECT_EQ(error, 0);
  EXPECT_EQ(Sorted(macs), MacsOf(twins));
  macs.clear();
  EXPECT_FALSE(probe.Arp(Site().silentAddress.c_str(), macs, error));
  EXPECT_TRUE(macs.empty());
  EXPECT_EQ(probe.EndSweep(), "");
}

TEST_F(NetworkScanProbeLab, APingSweepOnAnAdapterHearsEveryMacOfAnAnsweringAddress) {
  NetworkScanProbe probe;
  ScanProbe::SweepPlan plan = ArpSweep(Site().firstAddress);
  plan.method = 1;
  ASSERT_EQ(probe.BeginSweep(plan), "");
  const std::vector<LabTopology::Device> twins = Twins();
  ASSERT_FALSE(twins.empty());
  ScanProbe::MacList macs;
  int error = -1;
  ASSERT_TRUE(probe.Ping(twins.front().ip.c_str(), macs, error));
  EXPECT_EQ(error, 0);
  EXPECT_EQ(Sorted(macs), MacsOf(twins));
  // Beyond the router no device of the link holds the address: answered, no MAC.
  macs.clear();
  EXPECT_TRUE(probe.Ping(Site().far.address.c_str(), macs, error));
  EXPECT_EQ(error, 0);
  EXPECT_TRUE(macs.empty()) << macs.front();
  EXPECT_EQ(probe.EndSweep(), "");
}

// A range beyond one /24 by the probe: ARP hears both devices at one address
// and the foreign one, ping the twins' address with one MAC; this computer's
// own address is never asked.
TEST_F(NetworkScanProbeLab, ARangeSweepHearsTheLabAndNeverAsksTheComputer) {
  const std::vector<LabTopology::Device> twins = Twins();
  ASSERT_FALSE(twins.empty());
  const LabTopology::Device stranger = Stranger();
  for (const unsigned char method : {2, 1}) {
    SCOPED_TRACE(method == 2 ? "ARP" : "ping");
    NetworkScanProbe probe;
    RecordingSink sink;
    const ScanProbe::RangePlan plan = RangePlanOf(method, "10.77.0.0/23," + stranger.ip);
    ASSERT_EQ(probe.BeginRange(plan, sink), "");
    ASSERT_TRUE(sink.Wait(std::chrono::seconds(20)));
    EXPECT_EQ(probe.EndSweep(), "");
    EXPECT_EQ(sink.finished_, 1);
    EXPECT_EQ(sink.asked_, plan.targets.Count());
    EXPECT_FALSE(sink.answers_.contains(Site().computer.address));
    EXPECT_EQ(sink.answers_[Site().router.address], std::vector<std::string>{Site().router.mac});
    const std::vector<std::string> atTwins = Sorted(sink.answers_[twins.front().ip]);
    if (method == 2) {
      EXPECT_EQ(sink.problem_, "");
      EXPECT_EQ(sink.notAsked_, 0u);
      EXPECT_EQ(atTwins, MacsOf(twins));
      EXPECT_EQ(sink.answers_[stranger.ip], std::vector<std::string>{stranger.mac});
    } else {
      // 10.77.1.0-10.77.1.254 and the stranger have no route from the computer.
      EXPECT_EQ(sink.notAsked_, 255u + 1u) << sink.problem_;
      EXPECT_EQ(sink.error_, ENETUNREACH);
      ASSERT_EQ(atTwins.size(), 1u);
      EXPECT_NE(std::find(MacsOf(twins).begin(), MacsOf(twins).end(), atTwins.front()), MacsOf(twins).end());
    }
  }
}

TEST_F(NetworkScanProbeLab, StopRangeEndsTheSweepWithWhatWasNotAsked) {
  NetworkScanProbe probe;
  RecordingSink sink;
  ScanProbe::RangePlan plan = RangePlanOf(2, "10.77.0.0/20");
  plan.rate = 500;
  ASSERT_EQ(probe.BeginRange(plan, sink), "");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  probe.StopRange();
  ASSERT_TRUE(sink.Wait(std::chrono::seconds(2)));
  EXPECT_EQ(sink.problem_, "");
  EXPECT_GT(sink.notAsked_, 3000u);
  probe.StopRange();
  EXPECT_EQ(probe.EndSweep(), "");
  EXPECT_EQ(sink.finished_, 1);
}

TEST_F(NetworkScanProbeLab, WithCapNetRawAForeignSubnetIsSweptWithArpProbes) {
  NetworkScanProbe probe;
  EXPECT_EQ(probe.Describe("eth0"), "ARP: packet socket on eth0 (this process holds CAP_NET_RAW)");
  const LabTopology::Device stranger = Stranger();
  ASSERT_EQ(probe.BeginSweep(ArpSweep(FirstOfForeignSubnet())), "");
  ScanProbe::MacList macs;
  int error = -1;
  EXPECT_TRUE(probe.Arp(stranger.ip.c_str(), macs, error));
  EXPECT_EQ(error, 0);
  EXPECT_EQ(macs, ScanProbe::MacList{stranger.mac});
  EXPECT_EQ(probe.EndSweep(), "");
}

TEST_F(NetworkScanProbeLab, WithoutCapNetRawTheKernelPathRefusesAForeignSubnet) {
  std::string result;
  ASSERT_TRUE(LabSession::RunUnprivileged(
      [] {
        NetworkScanProbe probe;
        std::string out = probe.Describe("eth0") + "\n" + probe.BeginSweep(ArpSweep(FirstOfForeignSubnet())) + "\n";
        probe.EndSweep();
        // Its own network is swept as before, through the kernel.
        out += probe.BeginSweep(ArpSweep(Site().firstAddress));
        ScanProbe::MacList macs;
        int error = 0;
        probe.Arp(Site().router.address.c_str(), macs, error);
        out += "\n" + (macs.empty() ? std::string("none") : macs.front());
        probe.EndSweep();
        return out;
      },
      &result));
  EXPECT_NE(result.find("ARP: the kernel's neighbour table (no CAP_NET_RAW; "), std::string::npos) << result;
  EXPECT_NE(result.find("only ask for addresses on eth0's own networks (10.77.0.2/24"), std::string::npos) << result;
  EXPECT_NE(result.find("run as root"), std::string::npos) << result;
  EXPECT_NE(result.find("\n\n" + Site().router.mac), std::string::npos) << result;
}

// The kernel asks one address at a time: a range beyond one /24 by ARP needs
// the helper or root, and the refusal says so before anything is sent. Ping
// needs neither: the datagram socket and the neighbour table serve anyone.
TEST_F(NetworkScanProbeLab, WithoutCapNetRawARangeIsSweptByPingAndRefusedByArpWithTheWayOut) {
  std::string result;
  ASSERT_TRUE(LabSession::RunUnprivileged(
      [] {
        NetworkScanProbe probe;
        RecordingSink refused;
        std::string out = probe.BeginRange(RangePlanOf(2, "10.77.0.0/22"), refused);
        probe.EndSweep();
        out += "\nARP sink told " + std::to_string(refused.finished_) + "\n";
        RecordingSink pinged;
        const std::string said = probe.BeginRange(RangePlanOf(1, "10.77.0.0/24,10.78.0.0/24"), pinged);
        if (!said.empty()) return out + "ping refused: " + said;
        pinged.Wait(std::chrono::seconds(20));
        probe.EndSweep();
        const auto router = pinged.answers_.find(Site().router.address);
        const auto far = pinged.answers_.find(Site().far.address);
        out += "router " + (router == pinged.answers_.end() ? "silent"
                            : router->second.empty()        ? ""
                                                            : router->second.front());
        out += ", far " +
               (far == pinged.answers_.end() ? std::string("silent") : std::to_string(far->second.size()) + " MACs");
        return out + ", problem [" + pinged.problem_ + "]";
      },
      &result));
  EXPECT_NE(result.find("only one run of up to 254 addresses inside one /24"), std::string::npos) << result;
  EXPECT_NE(result.find("10.77.0.1-10.77.3.254"), std::string::npos) << result;
  EXPECT_NE(result.find("run Vantrel as root"), std::string::npos) << result;
  EXPECT_NE(result.find("\nARP sink told 0\n"), std::string::npos) << result;
  EXPECT_NE(result.find("router " + Site().router.mac + ", far 0 MACs, problem []"), std::string::npos) << result;
}

// A veth pair of the test's own on the lab's computer: vtcam0, which the
// sweeps use, and its peer vtcam1, whose state is vtcam0's link. Nothing but
// vtcam1 listens on vtcam0's side, so whatever is sent stays on the computer.
class UnfitAdapterLab : public LabTest {
 protected:
  static constexpr const char* kAdapter = "vtcam0";
  static constexpr const char* kNetwork = "10.99.7.1/24";
  static constexpr const char* kTarget = "10.99.7.2";  // nobody holds it

  void SetUp() override {
    LabTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Ip({"link", "add", kAdapter, "type", "veth", "peer", "name", "vtcam1"});
    Ip({"link", "set", "vtcam1", "up"});
    Ip({"link", "set", kAdapter, "up"});
    Ip({"addr", "add", kNetwork, "dev", kAdapter});
  }
  void TearDown() override { Lab().Lab({"exec", "ip", "link", "del", kAdapter}); }

  void Ip(const std::vector<std::string>& args) {
    std::vector<std::string> command = {"exec", "ip"};
    command.insert(command.end(), args.begin(), args.end());
    std::string out;
    ASSERT_EQ(Lab().Lab(command, &out), 0) << out;
  }

  static ScanProbe::SweepPlan Plan(unsigned char method) {
    ScanProbe::SweepPlan plan = ArpSweep("10.99.7.1");
    plan.method = method;
    plan.adapter = kAdapter;
    return plan;
  }
};

// Every echo or request would fail to leave; the sweep is refused before its
// first worker, naming the adapter and what to do, rather than read as
// "nothing answered".
TEST_F(UnfitAdapterLab, AnAdapterThatCannotCarryTheSweepIsNamedBeforeAnyProbe) {
  struct Case {
    const char* what;
    std::vector<std::vector<std::string>> change;  // ip commands
    const char* ping;                              // what refuses a ping sweep; "" none
    const char* arp;                               // and an ARP sweep
  };
  const std::vector<Case> cases = {
      {"up, with link and address", {}, "", ""},
      {"its address removed", {{"addr", "flush", "dev", kAdapter}}, "The adapter vtcam0 has no IPv4 address", ""},
      {"no link (the peer down: a cable unplugged)",
       {{"link", "set", "vtcam1", "down"}},
       "The adapter vtcam0 has no link",
       "The adapter vtcam0 has no link"},
      {"down", {{"link", "set", kAdapter, "down"}}, "The adapter vtcam0 is down", "The adapter vtcam0 is down"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& change : c.change) Ip(change);
    // The kernel's link watch clears a lost carrier's IFF_RUNNING within about
    // a second, not at once: the sweep may only be refused once it has.
    const auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (*c.arp != '\0' && std::chrono::steady_clock::now() < settle) {
      NetworkScanProbe probe;
      const bool settled = probe.BeginSweep(Plan(2)).rfind(c.arp, 0) == 0;
      probe.EndSweep();
      if (settled) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    for (const auto& [method, refusal] : {std::pair<unsigned char, const char*>{1, c.ping}, {2, c.arp}}) {
      NetworkScanProbe probe;
      const std::string said = probe.BeginSweep(Plan(method));
      if (*refusal == '\0') {
        EXPECT_EQ(said, "") << "method " << int(method);
      } else {
        EXPECT_EQ(said.rfind(refusal, 0), 0u) << "method " << int(method) << ": " << said;
        EXPECT_NE(said.find("then scan again."), std::string::npos) << said;
      }
      probe.EndSweep();
      if (*refusal == '\0') continue;
      ScanProbe::RangePlan range = RangePlanOf(method, "10.99.0.0/22");
      range.adapter = kAdapter;
      RecordingSink sink;
      EXPECT_EQ(probe.BeginRange(range, sink).rfind(refusal, 0), 0u) << "method " << int(method);
      EXPECT_EQ(sink.finished_, 0);
    }
  }
}

// Once the sweep runs, an echo or request that cannot leave because the
// adapter lost its address or went down could not be probed: an errno, never
// silence. A target that is merely silent stays silent.
TEST_F(UnfitAdapterLab, AProbeWithNoWayOutIsNotProbedRatherThanSilent) {
  struct Case {
    const char* what;
    unsigned char method;
    std::vector<std::vector<std::string>> change;  // made after BeginSweep
    std::vector<int> errors;                       // any of these; {0}: silence
  };
  const std::vector<Case> cases = {
      {"ping, the adapter as it was", 1, {}, {0}},
      {"ping, its address removed", 1, {{"addr", "flush", "dev", kAdapter}}, {ENETUNREACH, EADDRNOTAVAIL}},
      {"ping, the adapter down", 1, {{"link", "set", kAdapter, "down"}}, {ENETUNREACH, ENETDOWN}},
      {"ARP, the adapter as it was", 2, {}, {0}},
      {"ARP, the adapter down", 2, {{"link", "set", kAdapter, "down"}}, {ENETDOWN}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ip({"link", "set", kAdapter, "up"});
    Lab().Lab({"exec", "ip", "addr", "add", kNetwork, "dev", kAdapter});
    NetworkScanProbe probe;
    ASSERT_EQ(probe.BeginSweep(Plan(c.method)), "");
    for (const auto& change : c.change) Ip(change);
    ScanProbe::MacList macs;
    int error = -1;
    const bool found = c.method == 1 ? probe.Ping(kTarget, macs, error) : probe.Arp(kTarget, macs, error);
    EXPECT_FALSE(found);
    EXPECT_NE(std::find(c.errors.begin(), c.errors.end(), error), c.errors.end()) << "errno " << error;
    probe.EndSweep();
  }
}
// The adapter going down mid-sweep ends a range sweep at once, with the
// problem named and what was not asked.
TEST_F(UnfitAdapterLab, ARangeSweepEndsWhenItsAdapterGoesDown) {
  for (const unsigned char method : {2, 1}) {
    SCOPED_TRACE(method == 2 ? "ARP" : "ping");
    Ip({"link", "set", kAdapter, "up"});
    Lab().Lab({"exec", "ip", "addr", "add", kNetwork, "dev", kAdapter});
    NetworkScanProbe probe;
    RecordingSink sink;
    ScanProbe::RangePlan plan = RangePlanOf(method, "10.99.7.0/24,10.99.8.0/22");
    plan.adapter = kAdapter;
    plan.rate = 500;
    if (method == 1) plan.targets = Range("10.99.7.0/24");
    ASSERT_EQ(probe.BeginRange(plan, sink), "");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Ip({"link", "set", kAdapter, "down"});
    ASSERT_TRUE(sink.Wait(std::chrono::seconds(5)));
    probe.EndSweep();
    EXPECT_EQ(sink.problem_.rfind("The adapter vtcam0 went down", 0), 0u) << sink.problem_;
    EXPECT_EQ(sink.error_, ENETDOWN);
    EXPECT_GT(sink.notAsked_, 0u);
    EXPECT_EQ(sink.finished_, 1);
  }
}
}  // namespace
