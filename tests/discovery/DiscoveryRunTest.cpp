#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "discovery/DiscoveryRun.h"
#include "support/ScriptedDiscoveryMethod.h"

namespace {

struct Record {
  std::map<std::string, DeviceIdentity> learnt;
  std::vector<std::string> found;
  int learnings = 0;
  int done = 0;

  IdentityProbe::Events Events() {
    IdentityProbe::Events events;
    events.learnt = [this](const std::string& address, const DeviceIdentity& identity) {
      learnt[address] = identity;
      ++learnings;
    };
    events.done = [this] { ++done; };
    events.found = [this](const DeviceSighting& d) { found.push_back(d.ipv4 + "|" + d.ipv6 + "|" + d.mac); };
    return events;
  }
};

// Two scripted methods in one run.
struct Methods {
  explicit Methods(DiscoveryRun::Options options = {}) {
    auto a = std::make_unique<ScriptedDiscoveryMethod>("first");
    auto b = std::make_unique<ScriptedDiscoveryMethod>("second");
    first = a.get();
    second = b.get();
    std::vector<std::unique_ptr<DiscoveryMethod>> methods;
    methods.push_back(std::move(a));
    methods.push_back(std::move(b));
    if (!options.onAdapterNetwork) {
      options.onAdapterNetwork = [](const std::string&, const std::string&) -> std::optional<bool> { return true; };
    }
    run = std::make_unique<DiscoveryRun>(std::move(methods), options);
  }
  ScriptedDiscoveryMethod* first;
  ScriptedDiscoveryMethod* second;
  std::unique_ptr<DiscoveryRun> run;
};

DiscoveryPlan Plan(bool arp = false) {
  DiscoveryPlan plan;
  plan.adapter = "eth0";
  plan.first = "10.20.0.1";
  plan.count = 254;
  plan.arpSweep = arp;
  return plan;
}

}  // namespace

// A method that cannot run here is left out with its reason, and the others go
// on; what the methods tell of one address is merged and reported, all of it
// each time, only once the sweep has asked that address.
TEST(DiscoveryRun, MergesWhatEveryRunnableMethodTellsOfAnAskedAddress) {
  Methods r;
  r.second->unavailable = "no adapter to send from";
  Record record;
  r.run->BeginSweep(Plan(), record.Events());
  EXPECT_EQ(r.first->plans.size(), 1u);
  EXPECT_TRUE(r.second->plans.empty());
  EXPECT_EQ(r.run->Unavailable(), std::vector<std::string>{"second cannot run here: no adapter to send from"});

  r.first->Tell("10.20.0.7", DeviceField::Name, "Gate camera");  // before the sweep files it: held
  EXPECT_EQ(record.learnings, 0);
  r.run->Ask("10.20.0.7");
  r.run->Ask("10.20.0.7");  // once per address
  EXPECT_EQ(r.first->asked, std::vector<std::string>{"10.20.0.7"});
  ASSERT_EQ(record.learnings, 1);
  r.first->Tell("10.20.0.7", DeviceField::Model, "VX-200");
  r.first->Tell("10.20.0.7", DeviceField::Model, "VX-200");  // nothing new: not reported again
  EXPECT_EQ(record.learnings, 2);
  EXPECT_EQ(record.learnt["10.20.0.7"].Best(), "Gate camera (VX-200)");

  // Not an IPv4 address: never asked.
  r.run->Ask("fe80::1");
  r.run->Ask("camera.example");
  EXPECT_EQ(r.first->asked.size(), 1u);
}

// Done comes once, when the sweep has answered and no method has anything
// outstanding; every method is stopped then, and nothing more is reported.
TEST(DiscoveryRun, IsDoneOnceTheSweepAnsweredAndEveryMethodSettled) {
  Methods r;
  Record record;
  r.run->BeginSweep(Plan(), record.Events());
  r.first->Settle();
  EXPECT_EQ(record.done, 0);  // the sweep has not answered yet
  r.run->SweepAnswered();
  EXPECT_EQ(record.done, 0);  // the second is still busy
  EXPECT_TRUE(r.run->Busy());
  r.second->Settle();
  EXPECT_EQ(record.done, 1);
  EXPECT_FALSE(r.run->Busy());
  EXPECT_FALSE(r.first->Running());
  EXPECT_FALSE(r.second->Running());
  r.run->SweepAnswered();
  EXPECT_EQ(record.done, 1);
}

// A method that never settles is given up when the budget after the last answer ends.
TEST(DiscoveryRun, TheBudgetEndsAMethodThatNeverSettles) {
  Methods r;
  Record record;
  r.run->BeginSweep(Plan(), record.Events());
  r.first->Settle();
  QElapsedTimer clock;
  clock.start();
  r.run->SweepAnswered();
  while (record.done == 0 && clock.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(record.done, 1);
  EXPECT_GE(clock.elapsed(), IdentityProbe::kBudget.count() - 50);
  EXPECT_FALSE(r.second->Running());
}

// Found devices are passed on, each sighting as heard, and a flood of them
// (or of facts about addresses the sweep never files) costs bounded memory.
TEST(DiscoveryRun, PassesOnFoundDevicesWithinItsBounds) {
  DiscoveryRun::Options options;
  options.maxFound = 3;
  options.maxHeld = 2;
  Methods r(options);
  Record record;
  r.run->BeginSweep(Plan(), record.Events());
  r.first->Find({"192.168.1.64", "", "00:11:22:33:44:55"});
  r.first->Find({"", "fe80::211:22ff:fe33:4455", "00:11:22:33:44:55"});
  r.first->Find({"", "", ""});  // nothing heard: not passed on
  r.first->Find({"192.168.1.108", "", ""});
  r.first->Find({"192.168.1.109", "", ""});  // beyond the bound
  EXPECT_EQ(record.found, (std::vector<std::string>{"192.168.1.64||00:11:22:33:44:55",
                                                    "|fe80::211:22ff:fe33:4455|00:11:22:33:44:55", "192.168.1.108||"}));
  for (const char* address : {"10.20.0.1", "10.20.0.2", "10.20.0.3"})
    r.first->Tell(address, DeviceField::Name, address);
  for (const char* address : {"10.20.0.1", "10.20.0.2", "10.20.0.3"}) r.run->Ask(address);
  EXPECT_EQ(record.learnt.size(), 2u);  // the third was never held
  EXPECT_FALSE(record.learnt.contains("10.20.0.3"));
}

// An ARP sweep hears devices off the adapter's networks; their addresses
// would be reached through the routing table elsewhere, so they are not asked.
TEST(DiscoveryRun, AnArpSweepAsksNothingOfAnAddressOffTheAdaptersNetworks) {
  DiscoveryRun::Options options;
  options.onAdapterNetwork = [](const std::string& adapter, const std::string& address) -> std::optional<bool> {
    EXPECT_EQ(adapter, "eth0");
    return address != "192.168.1.64";
  };
  Methods r(options);
  for (const bool arp : {true, false}) {
    SCOPED_TRACE(arp ? "ARP" : "ping");
    Record record;
    r.first->asked.clear();
    r.run->BeginSweep(Plan(arp), record.Events());
    r.run->Ask("10.20.0.7");
    r.run->Ask("192.168.1.64");
    const std::vector<std::string> expected =
        arp ? std::vector<std::string>{"10.20.0.7"} : std::vector<std::string>{"10.20.0.7", "192.168.1.64"};
    EXPECT_EQ(r.first->asked, expected);
  }
}

// What is learnt may begin the next sweep from inside a method's report: the
// earlier sweep's methods are stopped, and nothing of it reaches the new one.
TEST(DiscoveryRun, ANewSweepBegunFromAReportStopsTheEarlierOne) {
  Methods r;
  Record later;
  bool begun = false;
  IdentityProbe::Events events;
  events.learnt = [&](const std::string&, const DeviceIdentity&) {
    if (begun) return;
    begun = true;
    r.run->BeginSweep(Plan(), later.Events());
  };
  r.run->BeginSweep(Plan(), std::move(events));
  r.run->Ask("10.20.0.7");
  r.first->Tell("10.20.0.7", DeviceField::Name, "Gate camera");
  EXPECT_TRUE(begun);
  EXPECT_EQ(r.first->stops, 1);  // by the new sweep, before it started the method again
  EXPECT_EQ(later.learnings, 0);
  r.run->Abandon();
  EXPECT_FALSE(r.first->Running());
  EXPECT_EQ(later.done, 0);
}
