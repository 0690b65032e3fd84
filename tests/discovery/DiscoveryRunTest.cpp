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

// A discovery run: what the ways of discovery hear is passed on wherever it lies.
DiscoveryPlan Discovery() {
  DiscoveryPlan plan = Plan();
  plan.discover = true;
  plan.listenMs = 0;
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

// The budget after the last answer grows with the devices asked: the first
// 16 have today's 2 s, each one beyond 200 ms more, a minute at most.
TEST(DiscoveryRun, TheBudgetGrowsWithTheDevicesAskedUpToItsCap) {
  using std::chrono::milliseconds;
  struct Case {
    std::size_t asked;
    milliseconds budget;
  };
  for (const Case c : {Case{0, milliseconds(2000)}, Case{16, milliseconds(2000)}, Case{17, milliseconds(2200)},
                       Case{100, milliseconds(18800)}, Case{305, milliseconds(59800)}, Case{306, milliseconds(60000)},
                       Case{65536, milliseconds(60000)}}) {
    EXPECT_EQ(IdentityProbe::Budget(c.asked), c.budget) << c.asked;
  }
  // A run starts the budget of the devices it was asked about (each once),
  // whatever their range.
  for (const std::size_t devices : {std::size_t{5}, std::size_t{100}}) {
    SCOPED_TRACE(devices);
    Methods r;
    Record record;
    DiscoveryPlan plan = Plan();
    std::string error;
    plan.targets = *Ipv4RangeList::Parse("10.20.0.0/23", error);
    r.run->BeginSweep(plan, record.Events());
    for (std::size_t i = 0; i < devices; ++i) {
      const std::string address = "10.20." + std::to_string(i % 2) + "." + std::to_string(i / 2 + 1);
      r.run->Ask(address);
      r.run->Ask(address);
    }
    EXPECT_EQ(r.run->AskedCount(), devices);
    EXPECT_EQ(r.run->BudgetLeft(), std::chrono::milliseconds(0));
    r.run->SweepAnswered();
    const milliseconds budget = IdentityProbe::Budget(devices);
    EXPECT_LE(r.run->BudgetLeft(), budget);
    EXPECT_GT(r.run->BudgetLeft(), budget - milliseconds(500));
    r.first->Settle();
    r.second->Settle();
    EXPECT_EQ(record.done, 1);
    EXPECT_EQ(r.run->BudgetLeft(), milliseconds(0));
  }
}

// A sweep of a range beyond one /24 lists what the ways of discovery hear
// anywhere in it, and nothing beyond it.
TEST(DiscoveryRun, ASweepOfARangePassesOnWhatIsHeardInsideIt) {
  Methods r;
  Record record;
  DiscoveryPlan plan = Plan();
  plan.first.clear();
  plan.count = 0;
  std::string error;
  plan.targets = *Ipv4RangeList::Parse("10.20.0.0/23,10.30.0.9", error);
  r.run->BeginSweep(plan, record.Events());
  for (const char* address : {"10.20.1.50", "10.30.0.9", "10.20.2.1", "10.30.0.10", "10.19.255.255"}) {
    r.first->Find({address, "", "", {}});
  }
  EXPECT_EQ(record.found, (std::vector<std::string>{"10.20.1.50||", "10.30.0.9||"}));
}

// Found devices are passed on, and a flood of them (or of facts about
// addresses the sweep never files) costs bounded memory.
TEST(DiscoveryRun, PassesOnFoundDevicesWithinItsBounds) {
  DiscoveryRun::Options options;
  options.maxFound = 3;
  options.maxHeld = 3;
  Methods r(options);
  Record record;
  r.run->BeginSweep(Discovery(), record.Events());
  r.first->Find({"192.168.1.64", "", "00:11:22:33:44:55", {}});
  r.first->Find({"", "", "", {}});  // nothing heard: not passed on
  r.first->Find({"", "fe80::1", "", {}});
  r.first->Find({"192.168.1.108", "", "", {}});
  r.first->Find({"192.168.1.109", "", "", {}});  // beyond the bound
  EXPECT_EQ(record.found,
            (std::vector<std::string>{"192.168.1.64||00:11:22:33:44:55", "|fe80::1|", "192.168.1.108||"}));
  // Two addresses were held by what their devices said (their method's name).
  for (const char* address : {"10.20.0.1", "10.20.0.2"}) r.first->Tell(address, DeviceField::Name, address);
  for (const char* address : {"10.20.0.1", "10.20.0.2", "192.168.1.64"}) r.run->Ask(address);
  EXPECT_EQ(record.learnt.size(), 2u);  // the second was never held
  EXPECT_FALSE(record.learnt.contains("10.20.0.2"));
  EXPECT_EQ(record.learnt["192.168.1.64"].Get(DeviceField::Methods), "first");
}

// What the methods hear of one device is merged by its MAC: a sighting
// without one takes it from its EUI-64 IPv6 address, or from an earlier
// sighting that gave the same address with a MAC (never from an address
// several devices were heard at). A sighting passes on the device's
// addresses and facts so far, the method's name with them, and only when it
// adds something.
TEST(DiscoveryRun, MergesWhatIsHeardOfADeviceByItsMac) {
  Methods r;
  Record record;
  std::vector<DeviceSighting> passed;
  IdentityProbe::Events events = record.Events();
  events.found = [&](const DeviceSighting& d) { passed.push_back(d); };
  r.run->BeginSweep(Discovery(), std::move(events));
  DeviceSighting named{"", "fe80::1", "00:AA:00:00:00:01", {}};
  named.facts.Set(DeviceField::Name, "Gate camera");
  named.facts.AddMethod("IPv6 echo");
  DeviceSighting shared1{"192.168.0.90", "", "00:AA:00:00:00:03", {}};
  DeviceSighting shared2{"192.168.0.90", "", "00:AA:00:00:00:04", {}};
  struct Case {
    const char* what;
    DeviceSighting heard;
    ScriptedDiscoveryMethod* by;
    std::string passed;  // ipv4|ipv6|mac|methods|name; empty: not passed on
  };
  const Case cases[] = {
      {"EUI-64",
       {"", "FE80::0211:22FF:FE33:4455", "", {}},
       r.first,
       "|fe80::211:22ff:fe33:4455|00:11:22:33:44:55|first|"},
      {"the same again", {"", "fe80::211:22ff:fe33:4455", "", {}}, r.first, ""},
      {"its IPv4 address with its MAC",
       {"10.20.0.9", "", "00:11:22:33:44:55", {}},
       r.first,
       "10.20.0.9|fe80::211:22ff:fe33:4455|00:11:22:33:44:55|first|"},
      {"its IPv4 address alone, by another",
       {"10.20.0.9", "", "", {}},
       r.second,
       "10.20.0.9|fe80::211:22ff:fe33:4455|00:11:22:33:44:55|first, second|"},
      {"named by the method", named, r.first, "|fe80::1|00:AA:00:00:00:01|IPv6 echo|Gate camera"},
      {"its IPv6 address alone",
       {"", "fe80::1", "", {}},
       r.second,
       "|fe80::1|00:AA:00:00:00:01|IPv6 echo, second|Gate camera"},
      {"by IPv4 alone first", {"10.20.0.30", "", "", {}}, r.first, "10.20.0.30|||first|"},
      {"then with its MAC",
       {"10.20.0.30", "", "00:AA:00:00:00:02", {}},
       r.second,
       "10.20.0.30||00:AA:00:00:00:02|first, second|"},
      {"one at a shared address", shared1, r.first, "192.168.0.90||00:AA:00:00:00:03|first|"},
      {"another there", shared2, r.first, "192.168.0.90||00:AA:00:00:00:04|first|"},
      {"the shared address alone", {"192.168.0.90", "", "", {}}, r.first, "192.168.0.90|||first|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    passed.clear();
    c.by->Find(c.heard);
    if (c.passed.empty()) {
      EXPECT_TRUE(passed.empty());
      continue;
    }
    ASSERT_EQ(passed.size(), 1u);
    const DeviceSighting& d = passed[0];
    EXPECT_EQ(d.ipv4 + "|" + d.ipv6 + "|" + d.mac + "|" + d.facts.Get(DeviceField::Methods) + "|" +
                  d.facts.Get(DeviceField::Name),
              c.passed);
    EXPECT_EQ(d.facts.Get(DeviceField::Ipv6), d.ipv6);
  }
  // What a device said counts as told at its IPv4 address once that is asked.
  r.run->Ask("10.20.0.9");
  EXPECT_EQ(record.learnt["10.20.0.9"].Get(DeviceField::Methods), "first, second");
  EXPECT_EQ(record.learnt["10.20.0.9"].Get(DeviceField::Ipv6), "");
}

// A discovery run lasts at least its listening time, however soon the sweep
// answered and the methods settled.
TEST(DiscoveryRun, ADiscoveryRunListensAtLeastItsTime) {
  Methods r;
  Record record;
  DiscoveryPlan plan = Plan(true);
  plan.discover = true;
  plan.listenMs = 300;
  QElapsedTimer clock;
  clock.start();
  r.run->BeginSweep(plan, record.Events());
  r.first->Settle();
  r.second->Settle();
  r.run->SweepAnswered();
  EXPECT_EQ(record.done, 0);
  while (record.done == 0 && clock.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(record.done, 1);
  EXPECT_GE(clock.elapsed(), 250);
  EXPECT_LT(clock.elapsed(), IdentityProbe::kBudget.count());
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
