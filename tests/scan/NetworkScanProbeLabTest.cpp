#include <gtest/gtest.h>

#include <algorithm>
#include <string>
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
}  // namespace
