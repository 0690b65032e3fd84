/*
 * Runs PacketArpEngine against the lab's link on eth0. The fixture finds the adapter and opens one
 * engine per test. Each test asks that engine about addresses and compares the MACs heard with the
 * lab topology. Helpers turn dotted text into the host-order numbers Ask takes, and answers into
 * sorted MAC text, so devices sharing an address compare regardless of reply order. Cases cover
 * live, shared, silent, unplugged and foreign devices, forged frames from an injector, and the
 * whole subnet asked at once.
 */
#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "NetLab.h"
#include "base/Ipv4Address.h"
#include "link/LinkAdapter.h"
#include "net/PacketArpEngine.h"

namespace {
using Clock = std::chrono::steady_clock;

const LabTopology& Site() { return LabSession::Topology(); }

// A malformed address records a failure and yields a default Ipv4Address, so the test goes on
// instead of stopping here.
Ipv4Address Address(const std::string& dotted) {
  const std::optional<Ipv4Address> address = Ipv4Address::Parse(dotted);
  EXPECT_TRUE(address) << dotted;
  return address.value_or(Ipv4Address());
}

// As the engine takes it.
std::uint32_t HostOrder(const std::string& dotted) { return Address(dotted).HostOrder(); }

std::vector<std::string> Texts(const std::vector<MacAddress>& macs) {
  std::vector<std::string> out;
  for (const MacAddress& m : macs) out.push_back(m.Text());
  return out;
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Every MAC the link holds at each address the lab's machines have, sorted:
// devices that share an address all answer for it.
std::map<std::string, std::vector<std::string>> MacsByAddress() {
  // The router is seeded first, then each device is appended under its address. Two devices at one
  // address thus end up as a sorted two-element list that matches a sorted answer.
  std::map<std::string, std::vector<std::string>> macs{{Site().router.address, {Site().router.mac}}};
  for (const LabTopology::Device& d : Site().devices) macs[d.ip].push_back(d.mac);
  for (auto& [address, list] : macs) std::sort(list.begin(), list.end());
  return macs;
}

// A device alone at its address on the computer's subnet.
LabTopology::Device AnyDevice() {
  // Returns a member of the first one-device group; with none it records a failure and returns an
  // empty device, whose name and address later steps then use.
  for (const auto& group : Site().AddressGroups()) {
    if (group.size() == 1) return group.front();
  }
  ADD_FAILURE() << "every device of the lab shares its address";
  return {};
}

class PacketArpEngineLab : public NetLab {
 protected:
  // The base SetUp may skip the test or fail fatally, and returning then keeps an engine from
  // being opened on an absent lab. A fatal failure here also keeps the test body from running, so
  // a body always has engine_ set.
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

  std::unique_ptr<PacketArpEngine> engine_;
};

// Every machine of the lab, one by one: devices sharing an address with all
// their MACs, the late one within the hearing, the foreign one through a probe.
TEST_F(PacketArpEngineLab, ALiveDeviceAnswersWithItsMac) {
  // Finish must report empty text after every address has been asked.
  for (const auto& [address, macs] : MacsByAddress()) {
    const ArpEngine::Answer answer = engine_->Ask(HostOrder(address));
    EXPECT_EQ(answer.error, 0) << address;
    EXPECT_EQ(Sorted(Texts(answer.macs)), macs) << address;
  }
  EXPECT_EQ(engine_->Finish(), "");
}

TEST_F(PacketArpEngineLab, ASilentAddressGetsNothingAfterTheWholeHearing) {
  const auto start = Clock::now();
  const ArpEngine::Answer answer = engine_->Ask(HostOrder(Site().silentAddress));
  const double waited = MillisecondsSince(start);
  EXPECT_EQ(answer.error, 0);
  EXPECT_TRUE(answer.macs.empty());
  // Nobody answers to end the ask early. It must therefore last the whole hearing, kTries x
  // kWaitMs, within 5 ms below and one second above.
  EXPECT_GE(waited, ArpEngine::kTries * ArpEngine::kWaitMs - 5.0);
  EXPECT_LT(waited, ArpEngine::kTries * ArpEngine::kWaitMs + 1000.0);
}

TEST_F(PacketArpEngineLab, TwoDevicesAtOneAddressAreBothHeard) {
  std::vector<std::vector<LabTopology::Device>> shared;
  for (const auto& group : Site().AddressGroups()) {
    if (group.size() > 1) shared.push_back(group);
  }
  ASSERT_FALSE(shared.empty()) << "the lab has no devices sharing an address";
  for (const auto& group : shared) {
    std::vector<std::string> expected;
    for (const LabTopology::Device& d : group) expected.push_back(d.mac);
    const ArpEngine::Answer answer = engine_->Ask(HostOrder(group.front().ip));
    EXPECT_EQ(answer.error, 0);
    EXPECT_EQ(Sorted(Texts(answer.macs)), Sorted(expected)) << group.front().ip;
  }
}

TEST_F(PacketArpEngineLab, AnUnpluggedDeviceIsNoLongerHeard) {
  const LabTopology::Device d = AnyDevice();
  // The device must be heard before unplugging, so the empty answer afterwards shows the engine
  // went to the link. A failed expectation still reaches the plug command that restores the lab.
  ASSERT_EQ(Texts(engine_->Ask(HostOrder(d.ip)).macs), std::vector<std::string>{d.mac});
  std::string out;
  ASSERT_EQ(Lab().Lab({"unplug", d.name}, &out), 0) << out;
  EXPECT_TRUE(engine_->Ask(HostOrder(d.ip)).macs.empty()) << "heard from a cache, not the link";
  ASSERT_EQ(Lab().Lab({"plug", d.name}, &out), 0) << out;
}

TEST_F(PacketArpEngineLab, OnlyWellFormedRepliesForTheAddressAskedCount) {
  const LabTopology::Device d = AnyDevice();
  // The injector sends for one second, and the ask starts 400 ms into it. In hostile mode no frame
  // may count. In answer mode the forged reply's MAC must be the only one heard.
  for (const std::string mode : {"hostile", "answer"}) {
    std::string out;
    int injected = -1;
    std::thread injector([&] {
      injected = Lab().Lab({"devexec", d.name, "python3", "-c", ArpInjector(), Site().computer.mac,
                            Site().silentAddress, d.ip, Site().computer.address, mode},
                           &out);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the injector is sending by now
    const ArpEngine::Answer answer = engine_->Ask(HostOrder(Site().silentAddress));
    // Joined before checking so injected and out are final; injected starts at -1 so a command
    // that never finished cannot pass as 0.
    injector.join();
    ASSERT_EQ(injected, 0) << out;
    EXPECT_EQ(Texts(answer.macs),
              mode == "answer" ? std::vector<std::string>{"02:66:00:00:00:99"} : std::vector<std::string>{})
        << mode;
  }
}

TEST_F(PacketArpEngineLab, AnArpProbeFindsADeviceOnAForeignSubnetOfTheCable) {
  const std::vector<LabTopology::Device> foreign = Site().Foreign();
  ASSERT_FALSE(foreign.empty()) << "the lab has no device on a foreign subnet";
  std::string error;
  const std::optional<LinkAdapter> adapter = LinkAdapter::Find("eth0", error);
  ASSERT_TRUE(adapter) << error;
  for (const LabTopology::Device& d : foreign) {
    // The computer holds no network with this address, so an answer shows the engine reached a
    // device outside its own subnets.
    ASSERT_FALSE(adapter->Holds(Address(d.ip))) << "the computer must have no network holding " << d.ip;
    const ArpEngine::Answer answer = engine_->Ask(HostOrder(d.ip));
    EXPECT_EQ(answer.error, 0) << d.name;
    EXPECT_EQ(Texts(answer.macs), std::vector<std::string>{d.mac}) << d.name;
  }
}

TEST_F(PacketArpEngineLab, TheWholeSubnetAtOnceHearsEveryDeviceAtItsOwnAddress) {
  const std::uint32_t base = HostOrder(Site().computer.address) & 0xFFFFFF00u;
  std::vector<ArpEngine::Answer> answers(256);
  std::vector<std::thread> askers;
  for (std::uint32_t host = 1; host < 255; ++host) {
    askers.emplace_back([&, host] { answers[host] = engine_->Ask(base | host); });
  }
  for (std::thread& t : askers) t.join();

  // Indexing an address with no machine default-constructs an empty list, so each unused address
  // must come back with no MAC.
  std::map<std::uint32_t, std::vector<std::string>> expected;
  for (const auto& [address, macs] : MacsByAddress()) expected[HostOrder(address)] = macs;
  for (std::uint32_t host = 1; host < 255; ++host) {
    EXPECT_EQ(answers[host].error, 0) << host;
    EXPECT_EQ(Sorted(Texts(answers[host].macs)), expected[base | host]) << "." << host;
  }
  EXPECT_EQ(engine_->Finish(), "");
}
}  // namespace
