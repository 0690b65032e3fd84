#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <map>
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

}  // namespace
