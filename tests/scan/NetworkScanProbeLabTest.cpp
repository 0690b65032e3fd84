#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "scan/NetworkScanProbe.h"
#include "support/LabTest.h"

namespace {
const LabTopology& Site() { return LabSession::Topology(); }

constexpr const char* kTwinMac = "02:77:00:00:02:01";
constexpr const char* kStrangerMac = "02:77:00:00:02:02";
constexpr const char* kForeign = "192.168.1.108";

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

// The lab with a second device at the first device's address, and one that
// also holds an address of a subnet the computer has no address on.
class NetworkScanProbeLab : public LabTest {
 protected:
  void SetUp() override {
    LabTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Add("twin", "10.77.0.201", kTwinMac, Site().devices.front().ip + "/24");
    Add("stranger", "10.77.0.202", kStrangerMac, std::string(kForeign) + "/24");
  }
  void TearDown() override {
    for (const std::string& name : added_) Lab().Lab({"del-device", name});
  }
  void Add(const std::string& name, const std::string& ip, const std::string& mac, const std::string& also) {
    std::string out;
    ASSERT_EQ(Lab().Lab({"add-device", name, ip, mac}, &out), 0) << out;
    added_.push_back(name);
    ASSERT_EQ(Lab().Lab({"devexec", name, "ip", "addr", "add", also, "dev", "eth0"}, &out), 0) << out;
  }
  std::vector<std::string> added_;
};

TEST_F(NetworkScanProbeLab, AnArpSweepHearsBothDevicesAtOneAddress) {
  NetworkScanProbe probe;
  ASSERT_EQ(probe.BeginSweep(ArpSweep(Site().firstAddress)), "");
  const LabTopology::Device& d = Site().devices.front();
  ScanProbe::MacList macs;
  int error = -1;
  EXPECT_TRUE(probe.Arp(d.ip.c_str(), macs, error));
  EXPECT_EQ(error, 0);
  EXPECT_EQ(Sorted(macs), Sorted({d.mac, kTwinMac}));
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
  const LabTopology::Device& d = Site().devices.front();
  ScanProbe::MacList macs;
  int error = -1;
  ASSERT_TRUE(probe.Ping(d.ip.c_str(), macs, error));
  EXPECT_EQ(error, 0);
  EXPECT_EQ(Sorted(macs), Sorted({d.mac, kTwinMac}));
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
  ASSERT_EQ(probe.BeginSweep(ArpSweep("192.168.1.1")), "");
  ScanProbe::MacList macs;
  int error = -1;
  EXPECT_TRUE(probe.Arp(kForeign, macs, error));
  EXPECT_EQ(macs, ScanProbe::MacList{kStrangerMac});
  EXPECT_EQ(probe.EndSweep(), "");
}

TEST_F(NetworkScanProbeLab, WithoutCapNetRawTheKernelPathRefusesAForeignSubnet) {
  std::string result;
  ASSERT_TRUE(LabSession::RunUnprivileged(
      [] {
        NetworkScanProbe probe;
        std::string out = probe.Describe("eth0") + "\n" + probe.BeginSweep(ArpSweep("192.168.1.1")) + "\n";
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
  EXPECT_NE(result.find("./run.sh as root"), std::string::npos) << result;
  EXPECT_NE(result.find("\n\n" + Site().router.mac), std::string::npos) << result;
}
}  // namespace
