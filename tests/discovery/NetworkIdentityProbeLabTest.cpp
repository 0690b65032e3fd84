// The identity probe from the lab computer's namespace against the lab's
// devices: WS-Discovery on eth0, their pages on 80 and 443, their PTR names
// from the lab's DNS, and liar, which misbehaves in every way it can.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <map>
#include <ostream>
#include <string>

#include "discovery/NetworkIdentityProbe.h"
#include "support/LabTest.h"
#include "support/TopologyIdentity.h"

void PrintTo(const DeviceIdentity& identity, std::ostream* out) { *out << "{" << identity.Details() << "}"; }

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const LabTopology& Site() { return LabSession::Topology(); }

class NetworkIdentityProbeLab : public LabTest {};

TEST_F(NetworkIdentityProbeLab, EveryDeviceSaysWhatItIsAndLiarCostsAtMostTheBudget) {
  std::map<std::string, DeviceIdentity> learnt;
  bool done = false;
  Clock::time_point doneAt;
  NetworkIdentityProbe probe;
  DiscoveryPlan plan;
  plan.adapter = "eth0";
  plan.first = Site().firstAddress;
  plan.count = 254;
  IdentityProbe::Events events;
  events.learnt = [&](const std::string& address, const DeviceIdentity& identity) { learnt[address] = identity; };
  events.done = [&] {
    done = true;
    doneAt = Clock::now();
  };
  probe.BeginSweep(plan, std::move(events));

  std::map<std::string, LabTopology::Device> asked;
  for (const LabTopology::Device& device : Site().OnSubnet()) {
    if (device.sharesAddress) continue;
    asked[device.ip] = device;
    probe.Ask(device.ip);
  }
  const auto answered = Clock::now();
  probe.SweepAnswered();
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done || Clock::now() - answered > IdentityProbe::kBudget + 2s) loop.quit();
  });
  poll.start(10);
  loop.exec();
  ASSERT_TRUE(done);
  EXPECT_LE(doneAt - answered, IdentityProbe::kBudget + 500ms);

  bool sawLiar = false, sawOnvif = false;
  for (const auto& [ip, device] : asked) {
    SCOPED_TRACE(device.name);
    DeviceIdentity expected = TopologyIdentity(device);
    // What an address is told leaves out the IPv6 address: that belongs to the device's row.
    expected.Set(DeviceField::Ipv6, "");
    sawLiar = sawLiar || device.misbehaves;
    sawOnvif = sawOnvif || !device.onvifName.empty();
    if (expected.Empty() && !device.saysMore) {
      EXPECT_EQ(learnt.count(ip), 0u);
    } else {
      EXPECT_EQ(Modelled(learnt[ip], device, expected), expected);
    }
  }
  EXPECT_TRUE(sawLiar);
  EXPECT_TRUE(sawOnvif);
}

}  // namespace
