#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "NetLab.h"
#include "net/LinkAdapter.h"
#include "net/PacketArpEngine.h"

namespace {
using Clock = std::chrono::steady_clock;

const LabTopology& Site() { return LabSession::Topology(); }

std::uint32_t HostOrder(const std::string& dotted) {
  in_addr a{};
  EXPECT_EQ(inet_pton(AF_INET, dotted.c_str(), &a), 1) << dotted;
  return ntohl(a.s_addr);
}

std::vector<std::string> Texts(const std::vector<MacAddress>& macs) {
  std::vector<std::string> out;
  for (const MacAddress& m : macs) out.push_back(ArpFrame::MacText(m));
  return out;
}

const LabTopology::Device& AnyDevice() { return Site().devices.front(); }

class PacketArpEngineLab : public NetLab {
 protected:
  void SetUp() override {
    NetLab::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::string error;
    const std::optional<LinkAdapter> adapter = LinkAdapter::Find("eth0", error);
    ASSERT_TRUE(adapter) << error;
    int socketError = 0;
    engine_ = PacketArpEngine::Open(*adapter, socketError);
    ASSERT_TRUE(engine_) << "errno " << socketError;
  }

  // A device of the lab at a free address, its namespace then given address too.
  void AddDeviceAlsoAt(const std::string& name, const std::string& ownIp, const std::string& mac,
                       const std::string& address, int prefix) {
    std::string out;
    ASSERT_EQ(Lab().Lab({"add-device", name, ownIp, mac}, &out), 0) << out;
    added_.push_back(name);
    ASSERT_EQ(
        Lab().Lab({"devexec", name, "ip", "addr", "add", address + "/" + std::to_string(prefix), "dev", "eth0"}, &out),
        0)
        << out;
  }

  // The lab is the suite's: what a test added goes again.
  void TearDown() override {
    for (const std::string& name : added_) Lab().Lab({"del-device", name});
  }

  std::unique_ptr<PacketArpEngine> engine_;
  std::vector<std::string> added_;
};

TEST_F(PacketArpEngineLab, ALiveDeviceAnswersWithItsMac) {
  for (const LabTopology::Device& d : Site().devices) {
    const ArpEngine::Answer answer = engine_->Ask(HostOrder(d.ip));
    EXPECT_EQ(answer.error, 0) << d.name;
    EXPECT_EQ(Texts(answer.macs), std::vector<std::string>{d.mac}) << d.name;
  }
  const ArpEngine::Answer router = engine_->Ask(HostOrder(Site().router.address));
  EXPECT_EQ(Texts(router.macs), std::vector<std::string>{Site().router.mac});
  EXPECT_EQ(engine_->Finish(), "");
}

TEST_F(PacketArpEngineLab, ASilentAddressGetsNothingAfterTheWholeHearing) {
  const auto start = Clock::now();
  const ArpEngine::Answer answer = engine_->Ask(HostOrder(Site().silentAddress));
  const double waited = MillisecondsSince(start);
  EXPECT_EQ(answer.error, 0);
  EXPECT_TRUE(answer.macs.empty());
  EXPECT_GE(waited, ArpEngine::kTries * ArpEngine::kWaitMs - 5.0);
  EXPECT_LT(waited, ArpEngine::kTries * ArpEngine::kWaitMs + 1000.0);
}

TEST_F(PacketArpEngineLab, TwoDevicesAtOneAddressAreBothHeard) {
  const LabTopology::Device& first = AnyDevice();
  AddDeviceAlsoAt("twin", "10.77.0.201", "02:77:00:00:02:01", first.ip, Site().computer.prefix);
  const ArpEngine::Answer answer = engine_->Ask(HostOrder(first.ip));
  EXPECT_EQ(answer.error, 0);
  std::vector<std::string> heard = Texts(answer.macs);
  std::sort(heard.begin(), heard.end());
  std::vector<std::string> expected{first.mac, "02:77:00:00:02:01"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(heard, expected);
}

TEST_F(PacketArpEngineLab, AnUnpluggedDeviceIsNoLongerHeard) {
  const LabTopology::Device& d = AnyDevice();
  ASSERT_EQ(Texts(engine_->Ask(HostOrder(d.ip)).macs), std::vector<std::string>{d.mac});
  std::string out;
  ASSERT_EQ(Lab().Lab({"unplug", d.name}, &out), 0) << out;
  EXPECT_TRUE(engine_->Ask(HostOrder(d.ip)).macs.empty()) << "heard from a cache, not the link";
  ASSERT_EQ(Lab().Lab({"plug", d.name}, &out), 0) << out;
}

TEST_F(PacketArpEngineLab, AnArpProbeFindsADeviceOnAForeignSubnetOfTheCable) {
  const std::string foreign = "192.168.1.108";
  std::string error;
  const std::optional<LinkAdapter> adapter = LinkAdapter::Find("eth0", error);
  ASSERT_TRUE(adapter) << error;
  ASSERT_FALSE(adapter->Holds(HostOrder(foreign))) << "the computer must have no network holding " << foreign;
  AddDeviceAlsoAt("stranger", "10.77.0.202", "02:77:00:00:02:02", foreign, 24);
  const ArpEngine::Answer answer = engine_->Ask(HostOrder(foreign));
  EXPECT_EQ(answer.error, 0);
  EXPECT_EQ(Texts(answer.macs), std::vector<std::string>{"02:77:00:00:02:02"});
}

TEST_F(PacketArpEngineLab, TheWholeSubnetAtOnceHearsEveryDeviceAtItsOwnAddress) {
  const std::uint32_t base = HostOrder(Site().computer.address) & 0xFFFFFF00u;
  std::vector<ArpEngine::Answer> answers(256);
  std::vector<std::thread> askers;
  for (std::uint32_t host = 1; host < 255; ++host) {
    askers.emplace_back([&, host] { answers[host] = engine_->Ask(base | host); });
  }
  for (std::thread& t : askers) t.join();

  // Twins of the lab share an address: every MAC at an address, in any order.
  std::map<std::uint32_t, std::vector<std::string>> expected{{HostOrder(Site().router.address), {Site().router.mac}}};
  for (const LabTopology::Device& d : Site().devices) expected[HostOrder(d.ip)].push_back(d.mac);
  for (std::uint32_t host = 1; host < 255; ++host) {
    std::vector<std::string> want = expected[base | host];
    std::vector<std::string> heard = Texts(answers[host].macs);
    std::sort(want.begin(), want.end());
    std::sort(heard.begin(), heard.end());
    EXPECT_EQ(answers[host].error, 0) << host;
    EXPECT_EQ(heard, want) << "." << host;
  }
  EXPECT_EQ(engine_->Finish(), "");
}
}  // namespace
