#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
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
}  // namespace
