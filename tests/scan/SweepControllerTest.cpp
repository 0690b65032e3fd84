#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "discovery/DiscoveryRun.h"
#include "discovery/IdentityProbe.h"
#include "link/FramePacer.h"
#include "scan/ScanNotifier.h"
#include "scan/ScanProbe.h"
#include "scan/ScanSlotTable.h"
#include "scan/SweepController.h"
#include "scan/SweepView.h"
#include "support/RecordingMessagePresenter.h"
#include "support/ScriptedDiscoveryMethod.h"

namespace {
// Answers from a table: target -> MAC ("" answers without a MAC; several MACs
// separated by blanks are several devices at that address). Records what
// was probed. Optionally holds every probe until released. Targets in the
// failure table could not be probed (their errno); a ping target found in both
// answered but its MAC lookup could not be made. pingAvailability is what the
// controller hears before a ping sweep; refusal is what BeginSweep says and
// endText what EndSweep says, both recorded.
// Its range engine asks a range's targets in address order from the table, on
// a thread of its own, as the real engines call the sink; it holds at
// rangeHoldAt until stopped or released, and ends with rangeProblem and
// rangeError after rangeStopAfter targets, the rest not asked.
class TableScanProbe : public ScanProbe {
 public:
  explicit TableScanProbe(std::map<std::string, std::string> devices) : devices_(std::move(devices)) {}
  ~TableScanProbe() override { JoinRange(); }

  bool Ping(const char* target, MacList& macs, int& error) override { return Answer(target, macs, error); }
  bool Arp(const char* target, MacList& macs, int& error) override { return Answer(target, macs, error); }
  int PingAvailability() override {
    ++availabilityAsked;
    return pingAvailability;
  }
  std::string BeginSweep(const SweepPlan& plan) override {
    plans.push_back(plan);
    probedAtBegin = Probed().size();
    return refusal;
  }
  std::string EndSweep() override {
    ++ends;
    return endText;
  }
  std::string BeginRange(const RangePlan& plan, RangeSink& sink) override {
    rangePlans.push_back(plan);
    if (!rangeRefusal.empty()) return rangeRefusal;
    JoinRange();
    stopRange_ = false;
    range_ = std::thread([this, plan, &sink] { RunRange(plan, sink); });
    return {};
  }
  void StopRange() override {
    ++rangeStops;
    stopRange_ = true;
  }

  std::multiset<std::string> Probed() {
    std::lock_guard lock(mutex_);
    return probed_;
  }
  // A closing controller abandons the probes: held ones then give up.
  void Abandon(bool abandon) override {
    abandons.push_back(abandon);
    if (abandon) held_ = false;
  }
  void Hold() { held_ = true; }
  void Release() { held_ = false; }
  void Set(std::map<std::string, std::string> devices) { devices_ = std::move(devices); }
  void SetFailures(std::map<std::string, int> failures) { failures_ = std::move(failures); }

  int pingAvailability = 0;
  int availabilityAsked = 0;
  std::vector<bool> abandons;  // controller's thread only
  std::string refusal, endText;
  std::vector<SweepPlan> plans;
  std::size_t probedAtBegin = 0;
  int ends = 0;
  // The range engine's script; set before the sweep starts.
  std::string rangeRefusal, rangeProblem;
  std::size_t rangeStopAfter = SIZE_MAX;
  std::atomic<std::size_t> rangeHoldAt{SIZE_MAX};
  int rangeError = 0;
  std::vector<RangePlan> rangePlans;
  int rangeStops = 0;

 private:
  void RunRange(const RangePlan& plan, RangeSink& sink) {
    const std::uint32_t count = plan.targets.Count();
    std::size_t asked = 0;
    for (; asked < count && asked < rangeStopAfter; ++asked) {
      while (asked == rangeHoldAt && !stopRange_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (stopRange_) break;
      const Ipv4Address target = plan.targets.At(static_cast<std::uint32_t>(asked));
      MacList macs;
      int error = 0;
      if (Answer(target.Text().c_str(), macs, error)) sink.Answered(target, std::move(macs));
      if ((asked + 1) % 100 == 0) sink.Asked(asked + 1);
    }
    sink.Asked(asked);
    sink.Finished(asked < count ? rangeProblem : std::string(), count - asked, asked < count ? rangeError : 0);
  }
  void JoinRange() {
    if (range_.joinable()) range_.join();
  }

  bool Answer(const char* target, MacList& macs, int& error) {
    while (held_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::lock_guard lock(mutex_);
    probed_.insert(target);
    const auto failed = failures_.find(target);
    if (failed != failures_.end()) error = failed->second;
    const auto it = devices_.find(target);
    if (it == devices_.end()) return false;
    for (std::size_t from = 0; from < it->second.size();) {
      const std::size_t to = std::min(it->second.find(' ', from), it->second.size());
      macs.push_back(it->second.substr(from, to - from));
      from = to + 1;
    }
    return true;
  }
  std::map<std::string, std::string> devices_;
  std::map<std::string, int> failures_;
  std::mutex mutex_;
  std::multiset<std::string> probed_;
  std::atomic<bool> held_{false};
  std::atomic<bool> stopRange_{false};
  std::thread range_;
};

class RecordingSweepView : public SweepView {
 public:
  void SetStartButton(const std::string& text, StartIcon icon) override {
    buttons.push_back(text);
    this->icon = icon;
  }
  void SetStartEnabled(bool enabled) override { startEnabled = enabled; }
  void SetShowAllLabel(const std::string& text) override { label = text; }
  void SetBusyCursor(bool busy) override { this->busy = busy; }
  void SetTimer(bool on) override { timer = on; }
  void ResetBrowserPane() override { ++browserResets; }
  void DisplayChanged() override { ++redraws; }
  void OpenNewDevices() override {
    ++newDevicesOpened;
    outstandingWhenNewDevicesOpened = controller ? controller->ThreadQ.size() : 99;
  }
  void SweepFinished() override { ++finished; }
  void IdentityChanged() override { ++identityChanges; }
  void IdentityFinished() override { ++identityFinished; }
  void SetProgress(const Progress& p) override { progress.push_back(p); }

  SweepController* controller = nullptr;
  std::vector<Progress> progress;
  std::vector<std::string> buttons;
  StartIcon icon = StartIcon::Play;
  bool startEnabled = true, busy = false, timer = true;
  std::string label;
  int browserResets = 0, redraws = 0, newDevicesOpened = 0, finished = 0, identityChanges = 0, identityFinished = 0;
  std::size_t outstandingWhenNewDevicesOpened = 0;
};

void Lookup(const std::string& mac, DeviceRow& row) {
  row.SVENDOR = mac.empty() ? "" : "Vendor";
  row.BYQUARNEL_ITEM = mac.rfind("0A:C5", 0) == 0;
}

// Runs the event loop until every answer of the sweep has been handled.
bool RunUntilDone(SweepController& controller, int ms = 5000) {
  QElapsedTimer t;
  t.start();
  while (controller.Sweeping() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return !controller.Sweeping();
}

std::map<std::string, std::string> Devices(const std::string& net, int count) {
  std::map<std::string, std::string> d;
  for (int i = 1; i <= count; ++i) {
    char mac[32];
    std::snprintf(mac, sizeof mac, "00:00:00:00:00:%02X", i * 7);
    d[net + std::to_string(i * 7)] = mac;
  }
  return d;
}

struct Fixture {
  explicit Fixture(std::map<std::string, std::string> devices = {})
      : probe(std::move(devices)), controller(view, probe, Lookup) {
    view.controller = &controller;
    controller.SetPace(0);
  }
  RecordingSweepView view;
  TableScanProbe probe;
  SweepController controller;
};

TEST(SweepController, TargetsAndSlotsOfARange) {
  struct Case {
    const char* start;
    long count;
    std::vector<std::string> first, last;
  };
  const Case cases[] = {
      {"192.168.1.1", 254, {"192.168.1.1", "192.168.1.2"}, {"192.168.1.253", "192.168.1.254"}},
      {"192.168.1.250", 10, {"192.168.1.250", "192.168.1.251"}, {"192.168.1.2", "192.168.1.3"}},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.controller.state.SADDRESS_INPUT = c.start;
    f.controller.state.DWADDRESSES = c.count;
    f.controller.Start();
    ASSERT_TRUE(RunUntilDone(f.controller));
    EXPECT_EQ(f.probe.Probed().size(), static_cast<std::size_t>(c.count));
    EXPECT_EQ(ScanSlotTable::Slot(1).SZTARGETIPV4, c.first[0]);
    EXPECT_EQ(ScanSlotTable::Slot(2).SZTARGETIPV4, c.first[1]);
    EXPECT_EQ(ScanSlotTable::Slot(c.count - 1).SZTARGETIPV4, c.last[0]);
    EXPECT_EQ(ScanSlotTable::Slot(c.count).SZTARGETIPV4, c.last[1]);
    const std::int32_t instance = ScanSlotTable::Slot(c.count).DWINSTANCE;  // packed: read, never bind
    EXPECT_EQ(instance, c.count);
    if (c.count == 10) {  // wraps inside the block
      EXPECT_EQ(ScanSlotTable::Slot(6).SZTARGETIPV4, std::string("192.168.1.255"));
      EXPECT_EQ(ScanSlotTable::Slot(7).SZTARGETIPV4, std::string("192.168.1.0"));
    }
  }
}

TEST(SweepController, CountsFromAdapterAndEditedStart) {
  Fixture f;
  f.controller.DeriveFromAdapterAddress("10.0.0.57");
  EXPECT_EQ(f.controller.state.SADDRESS_INPUT, "10.0.0.1");
  EXPECT_EQ(f.controller.state.DWADDRESSES, 254);
  struct Case {
    const char* start;
    long count;
  };
  for (const Case c :
       {Case{"10.0.0.100", 154}, Case{"10.0.0.10", 244}, Case{"10.0.0.254", 0}, Case{"10.0.0.255", -1}}) {
    f.controller.state.SADDRESS_INPUT = c.start;
    f.controller.StartAddressEdited();
    EXPECT_EQ(f.controller.state.DWADDRESSES, c.count) << c.start;
  }
  // Nothing to sweep: no worker, and the button stays as the start left it.
  f.controller.state.SADDRESS_INPUT = "10.0.0.254";
  f.controller.StartAddressEdited();
  f.controller.Start();
  EXPECT_TRUE(f.probe.Probed().empty());
  EXPECT_EQ(f.view.buttons.back(), "Please Wait ..");
  EXPECT_TRUE(f.view.startEnabled);
  EXPECT_FALSE(f.view.busy);
}

TEST(SweepController, ProgressAndCompletion) {
  Fixture f(Devices("10.1.2.", 3));
  f.controller.state.SADDRESS_INPUT = "10.1.2.1";
  f.controller.state.DWADDRESSES = 30;
  f.probe.Hold();
  f.controller.Start();
  EXPECT_EQ(f.view.buttons[0], "Please Wait ..");
  EXPECT_EQ(f.view.buttons[1], "Wait: 1");
  EXPECT_EQ(f.view.buttons[30], "Wait: 30");
  EXPECT_FALSE(f.view.startEnabled);
  EXPECT_EQ(f.view.browserResets, 1);

  f.controller.Start();  // refused while answers are outstanding
  EXPECT_EQ(f.controller.ThreadQ.size(), 30u);
  f.probe.Release();
  ASSERT_TRUE(RunUntilDone(f.controller));
  EXPECT_EQ(f.view.buttons.back(), "Start Scan");
  EXPECT_EQ(f.view.icon, SweepView::StartIcon::Play);
  EXPECT_TRUE(f.view.timer);
  EXPECT_TRUE(f.view.startEnabled);
  EXPECT_EQ(f.view.label, "Show All 3 Devices");
  EXPECT_EQ(f.view.finished, 1);
  EXPECT_EQ(f.probe.Probed().size(), 30u);  // not 60: the second press did nothing
  EXPECT_EQ(f.view.newDevicesOpened, 0);
  EXPECT_TRUE(f.controller.LastSweep().Complete());
  EXPECT_EQ(f.controller.LastSweep().answered, 30);
}

// Probes may wait long (an ARP look-up for the kernel's re-check of an entry):
// a closing controller makes them give up rather than outlive the program, and
// lets later probes wait as usual once every worker has ended.
TEST(SweepController, ClosingAbandonsTheProbesStillRunning) {
  RecordingSweepView view;
  TableScanProbe probe(Devices("10.1.3.", 2));
  {
    SweepController controller(view, probe, Lookup);
    controller.SetPace(0);
    controller.state.SADDRESS_INPUT = "10.1.3.1";
    controller.state.DWADDRESSES = 20;
    probe.Hold();
    controller.Start();
    ASSERT_EQ(controller.ThreadQ.size(), 20u);
  }
  EXPECT_EQ(probe.abandons, (std::vector<bool>{true, false}));
  EXPECT_EQ(ScanNotifier::Instance().LiveWorkers(), 0);
}

TEST(SweepController, NewDevicesReportedOnceAfterTheLastAnswer) {
  Fixture f(Devices("10.9.9.", 10));
  f.controller.state.SADDRESS_INPUT = "10.9.9.1";
  f.controller.state.DWADDRESSES = 100;
  f.controller.Start();
  ASSERT_TRUE(RunUntilDone(f.controller));
  EXPECT_EQ(f.controller.lists.FoundDeviceQ.size(), 10u);
  EXPECT_EQ(f.view.newDevicesOpened, 0);

  auto more = Devices("10.9.9.", 10);
  more["10.9.9.99"] = "0A:C5:D2:E1:00:99";
  f.probe.Set(more);
  f.controller.state.BYFINDNEWDEVICES = 1;
  f.controller.Start();
  ASSERT_TRUE(RunUntilDone(f.controller));
  EXPECT_EQ(f.controller.lists.FoundDeviceQ.size(), 11u);
  ASSERT_EQ(f.controller.lists.NewDeviceQ.size(), 1u);
  EXPECT_EQ(f.controller.lists.NewDeviceQ[0].SIPADDRESS, "10.9.9.99");
  EXPECT_EQ(f.view.newDevicesOpened, 1);
  EXPECT_EQ(f.view.outstandingWhenNewDevicesOpened, 0u);
  EXPECT_EQ(f.view.label, "Show All 11 Devices");
}

TEST(SweepController, FailedThreadCreationStopsTheLoopAndFilesTheRest) {
  Fixture f(Devices("10.3.3.", 2));  // .7 and .14
  RecordingMessagePresenter messages;
  int started = 0;
  f.controller.SetThreadStarter([&](std::function<void()> body) {
    if (++started > 8) return EAGAIN;
    std::thread(std::move(body)).detach();
    return 0;
  });
  f.controller.state.SADDRESS_INPUT = "10.3.3.1";
  f.controller.state.DWADDRESSES = 50;
  f.controller.Start();
  ASSERT_TRUE(messages.ShowedOnly("Error", SweepController::NoThreadText(EAGAIN, 8, 50), MessageIcon::None));
  EXPECT_LE(f.controller.ThreadQ.size(), 8u);
  EXPECT_FALSE(f.view.busy);
  ASSERT_TRUE(RunUntilDone(f.controller));
  EXPECT_EQ(f.probe.Probed().size(), 8u);
  EXPECT_EQ(f.controller.lists.FoundDeviceQ.size(), 1u);  // .7 was inside the first eight
  EXPECT_EQ(f.view.buttons.back(), "Start Scan");
  EXPECT_EQ(f.controller.LastSweep().threadError, EAGAIN);
  EXPECT_EQ(f.controller.LastSweep().started, 8);
  EXPECT_EQ(f.controller.LastSweep().targets, 50);
  EXPECT_FALSE(f.controller.LastSweep().Complete());
}

TEST(SweepController, AStopCheckEndsTheStartLoopAndLeavesTheSweepIncomplete) {
  // A program told to stop (SIGINT) while its workers are still being started.
  Fixture f(Devices("10.3.4.", 7));  // .7, .14 ... .49
  int asked = 0;
  f.controller.SetStopCheck([&] { return ++asked > 15; });
  f.controller.state.SADDRESS_INPUT = "10.3.4.1";
  f.controller.state.DWADDRESSES = 50;
  f.controller.Start();
  EXPECT_EQ(asked, 16);
  ASSERT_TRUE(RunUntilDone(f.controller));
  EXPECT_EQ(f.probe.Probed().size(), 15u);
  EXPECT_EQ(f.controller.lists.FoundDeviceQ.size(), 2u);  // .7 and .14, of the seven that would have answered
  EXPECT_EQ(f.view.buttons.back(), "Start Scan");
  EXPECT_EQ(f.controller.LastSweep().started, 15);
  EXPECT_EQ(f.controller.LastSweep().targets, 50);
  EXPECT_FALSE(f.controller.LastSweep().Complete());
}

TEST(SweepController, APingSweepWithoutAnIcmpSocketIsRefusedWithOneBox) {
  Fixture f(Devices("10.6.6.", 3));
  f.controller.state.SADDRESS_INPUT = "10.6.6.1";
  f.controller.state.DWADDRESSES = 30;
  f.controller.Start();  // a sweep that works, to show a refused one files nothing
  ASSERT_TRUE(RunUntilDone(f.controller));
  ASSERT_EQ(f.controller.lists.FoundDeviceQ.size(), 3u);

  RecordingMessagePresenter messages;
  f.probe.pingAvailability = EACCES;
  f.probe.Set(Devices("10.6.6.", 9));
  const int redraws = f.view.redraws;
  f.controller.Start();
  const std::string text = SweepController::NoEchoSocketText(EACCES);
  ASSERT_TRUE(messages.ShowedOnly("Error", text));
  for (const char* wayOut : {"elevated", "net.ipv4.ping_group_range", "ARP", "Permission denied"}) {
    EXPECT_NE(text.find(wayOut), std::string::npos) << wayOut;
  }
  EXPECT_EQ(f.probe.Probed().size(), 30u);  // the first sweep's only
  EXPECT_TRUE(f.controller.ThreadQ.empty());
  EXPECT_EQ(f.controller.lists.FoundDeviceQ.size(), 3u);
  EXPECT_EQ(f.view.redraws, redraws);
  EXPECT_TRUE(f.controller.LastSweep().Refused());
  EXPECT_FALSE(f.controller.LastSweep().Complete());
  EXPECT_EQ(f.view.buttons.back(), "Start Scan");
  EXPECT_TRUE(f.view.startEnabled);
  EXPECT_EQ(f.view.finished, 1);

  // Out of descriptors there is no permission to ask for.
  EXPECT_EQ(SweepController::NoEchoSocketText(EMFILE).find("ping_group_range"), std::string::npos);

  // The ARP method needs no ICMP socket and is not refused.
  const int asked = f.probe.availabilityAsked;
  f.controller.state.BYSCANMETHOD = 2;
  f.controller.Start();
  ASSERT_TRUE(RunUntilDone(f.controller));
  EXPECT_EQ(f.probe.availabilityAsked, asked);
  EXPECT_EQ(messages.shown.size(), 1u);
  EXPECT_EQ(f.controller.lists.FoundDeviceQ.size(), 4u);  // .7 to .28
  EXPECT_TRUE(f.controller.LastSweep().Complete());
}

TEST(SweepController, ProbesThatCouldNotBeMadeAreCountedAndToldOncePerSweep) {
  struct Case {
    unsigned char method;
    long notProbed;
    const char* macOfSeven;  // .7 answered, but its own probe reported EMFILE too
  };
  for (const Case c : {Case{1, 3, ""}, Case{2, 2, "00:00:00:00:00:07"}}) {
    SCOPED_TRACE(static_cast<int>(c.method));
    Fixture f(Devices("10.8.8.", 2));  // .7 and .14
    RecordingMessagePresenter messages;
    f.probe.SetFailures({{"10.8.8.3", EMFILE}, {"10.8.8.5", EMFILE}, {"10.8.8.7", EMFILE}});
    f.controller.state.SADDRESS_INPUT = "10.8.8.1";
    f.controller.state.DWADDRESSES = 20;
    f.controller.state.BYSCANMETHOD = c.method;
    f.controller.Start();
    ASSERT_TRUE(RunUntilDone(f.controller));
    const SweepController::SweepReport& report = f.controller.LastSweep();
    EXPECT_EQ(report.notProbed, c.notProbed);
    EXPECT_EQ(report.probeError, EMFILE);
    EXPECT_EQ(report.answered, 20);
    EXPECT_FALSE(report.Complete());
    ASSERT_TRUE(messages.ShowedOnly("Error", SweepController::NotProbedText(c.notProbed, 20, EMFILE)));
    EXPECT_NE(messages.shown[0].text.find(std::to_string(c.notProbed) + " of 20 addresses could not be probed"),
              std::string::npos);
    EXPECT_NE(messages.shown[0].text.find("ran out of open files"), std::string::npos);
    const ScanSlot& slot = ScanSlotTable::Slot(3);
    EXPECT_EQ(slot.BYRESULT, ScanSlot::kNotProbed);
    EXPECT_EQ(std::string(slot.SZMACADDRESS), std::to_string(EMFILE));
    ASSERT_EQ(f.controller.lists.FoundDeviceQ.size(), 2u);
    EXPECT_EQ(f.controller.lists.FoundDeviceQ[0].SIPADDRESS, "10.8.8.7");
    EXPECT_EQ(f.controller.lists.FoundDeviceQ[0].SMAC, c.macOfSeven);
    EXPECT_EQ(f.view.finished, 1);

    // The count belongs to one sweep: a clean sweep says nothing, the next one
    // tells its own count.
    f.probe.SetFailures({});
    f.controller.Start();
    ASSERT_TRUE(RunUntilDone(f.controller));
    EXPECT_TRUE(f.controller.LastSweep().Complete());
    EXPECT_EQ(messages.shown.size(), 1u);
    f.probe.SetFailures({{"10.8.8.9", ENOBUFS}});
    f.controller.Start();
    ASSERT_TRUE(RunUntilDone(f.controller));
    ASSERT_EQ(messages.shown.size(), 2u);
    EXPECT_EQ(messages.shown[1].text, SweepController::NotProbedText(1, 20, ENOBUFS));
  }
}

// What the person reads when a sweep could not do everything: one sentence
// per failure, in the person's words, naming what to do; never a bare system
// reason where the cause is known, never two sentences run together.
TEST(SweepController, EveryFailureTextIsOneClearSentenceWithAWayOut) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {SweepController::NotProbedText(181, 254, ENETDOWN, "eth0"),
       "181 of 254 addresses could not be probed because eth0 lost its link or its address (or no route led to "
       "them): check its cable and address, then scan again."},
      {SweepController::NotProbedText(3, 20, ENETUNREACH, "Office LAN (eth0)"),
       "3 of 20 addresses could not be probed because Office LAN (eth0) lost its link or its address (or no route "
       "led to them): check its cable and address, then scan again."},
      {SweepController::NotProbedText(20, 20, EADDRNOTAVAIL),
       "20 of 20 addresses could not be probed because no route led to them (an adapter down, unplugged or without "
       "its address): check the adapter's cable and address, then scan again."},
      {SweepController::NotProbedText(7, 254, EMFILE, "eth0"),
       "7 of 254 addresses could not be probed because this computer ran out of open files: close other programs "
       "or raise the limit on open files (ulimit -n), then scan again."},
      {SweepController::NotProbedText(2, 254, ENOBUFS),
       "2 of 254 addresses could not be probed because this computer ran short of memory for the network: wait a "
       "moment, then scan again."},
      // After the helper's own sentence, which says what to do.
      {SweepController::NotProbedText(181, 254, EPIPE, "eth0"),
       "181 of 254 addresses could not be probed because the ARP helper did not ask them."},
      {SweepController::NotProbedText(181, 254, ETIMEDOUT, "eth0"),
       "181 of 254 addresses could not be probed because the ARP helper did not ask them."},
      {SweepController::NotProbedText(1, 5, EIO),
       "1 of 5 addresses could not be probed (Input/output error), so devices there may be missing from the list: "
       "scan again."},
      {SweepController::NoThreadText(EAGAIN, 8, 50),
       "No thread could be started for the next address (Resource temporarily unavailable), so the sweep stopped "
       "after 8 of 50 addresses: close other programs or raise the limit on processes (ulimit -u), then scan "
       "again."},
      {SweepController::NoEchoSocketText(EMFILE),
       "Ping cannot send a single echo: no ICMP socket could be opened (Too many open files).|Close other programs "
       "or raise the limit on open files (ulimit -n), then scan again."},
      {SweepController::NoEchoSocketText(ENOMEM),
       "Ping cannot send a single echo: no ICMP socket could be opened (Cannot allocate memory).|Scan again, or "
       "use the ARP scan method."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.text, c.expected);
    for (const char* internal : {"Broken pipe", "Connection timed out", "Network is", "Linux Error", "ARP replies"}) {
      EXPECT_EQ(c.text.find(internal), std::string::npos) << internal << " in " << c.text;
    }
    EXPECT_EQ(c.text.back(), '.') << c.text;
  }
}

// A ping sweep whose echoes cannot leave tells it once, of the adapter by
// the name the person knows, and nothing of ARP.
TEST(SweepController, APingSweepWithNoWayOutNamesTheAdapterOnce) {
  Fixture f(Devices("10.8.7.", 2));  // .7 and .14
  RecordingMessagePresenter messages;
  std::map<std::string, int> failures;
  for (int host = 10; host <= 20; ++host) failures["10.8.7." + std::to_string(host)] = ENETUNREACH;
  f.probe.SetFailures(failures);
  f.controller.state.SADDRESS_INPUT = "10.8.7.1";
  f.controller.state.DWADDRESSES = 20;
  f.controller.state.SADAPTER_NAME = "Office LAN";
  f.controller.state.SADAPTER_INTERFACE = "eth0";
  f.controller.Start();
  ASSERT_TRUE(RunUntilDone(f.controller));
  ASSERT_TRUE(messages.ShowedOnly("Error", SweepController::NotProbedText(11, 20, ENETUNREACH, "Office LAN (eth0)")));
  EXPECT_FALSE(f.controller.LastSweep().Complete());
}

TEST(SweepController, ArpWithoutAHardwareAddressIsNoAnswerAndOtherCodesAreIgnored) {
  Fixture f({{"10.4.4.1", ""}, {"10.4.4.2", "00:00:00:00:04:02"}});
  f.controller.state.SADDRESS_INPUT = "10.4.4.1";
  f.controller.state.DWADDRESSES = 2;
  f.controller.state.BYSCANMETHOD = 2;
  f.controller.Start();
  ASSERT_TRUE(RunUntilDone(f.controller));
  ASSERT_EQ(f.controller.lists.FoundDeviceQ.size(), 1u);
  EXPECT_EQ(f.controller.lists.FoundDeviceQ[0].SIPADDRESS, "10.4.4.2");
  EXPECT_EQ(ScanSlotTable::Slot(1).BYRESULT, 0);

  f.controller.ThreadQ.push_back({0, 2});
  f.controller.HandleNotification(1301, 0, 2);    // not a sweep answer
  f.controller.HandleNotification(1302, 0, 255);  // no such slot
  EXPECT_EQ(f.controller.ThreadQ.size(), 1u);
  f.controller.ThreadQ.clear();
}

TEST(SweepController, ClosingDuringASweepDropsTheAnswers) {
  RecordingSweepView view;
  TableScanProbe probe(Devices("10.5.5.", 5));
  auto controller = std::make_unique<SweepController>(view, probe, Lookup);
  controller->SetPace(0);
  controller->state.SADDRESS_INPUT = "10.5.5.1";
  controller->state.DWADDRESSES = 40;
  probe.Hold();
  controller->Start();
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    probe.Release();
  });
  controller.reset();  // waits for the live workers, takes none of their answers
  release.join();
  EXPECT_EQ(ScanNotifier::Instance().LiveWorkers(), 0);
  QCoreApplication::processEvents();
  EXPECT_EQ(view.finished, 0);
}
std::vector<std::pair<std::string, int>> Sharing(const std::vector<DeviceRow>& rows) {
  std::vector<std::pair<std::string, int>> out;
  for (const DeviceRow& r : rows) out.emplace_back(r.SIPADDRESS + " " + r.SMAC, r.sharing);
  return out;
}

// Two devices on one factory address are two rows, each telling that it shares
// the address; a row kept from an earlier sweep shares with nobody until it
// answers again.
TEST(SweepController, EveryDeviceAtAnAddressIsItsOwnRow) {
  Fixture f({{"10.7.7.7", "00:00:00:00:00:07"},
             {"10.7.7.20", "00:00:00:00:00:20"},
             {"10.7.7.64", "00:00:00:00:00:A1 00:00:00:00:00:B2"}});
  f.controller.state.SADDRESS_INPUT = "10.7.7.1";
  f.controller.state.DWADDRESSES = 100;
  f.controller.Start();
  ASSERT_TRUE(RunUntilDone(f.controller));
  const std::vector<std::pair<std::string, int>> first = {{"10.7.7.7 00:00:00:00:00:07", 1},
                                                          {"10.7.7.20 00:00:00:00:00:20", 1},
                                                          {"10.7.7.64 00:00:00:00:00:A1", 2},
                                                          {"10.7.7.64 00:00:00:00:00:B2", 2}};
  EXPECT_EQ(Sharing(f.controller.lists.FoundDeviceQ), first);
  EXPECT_EQ(Sharing(f.controller.lists.DisplayQ), first);
  EXPECT_EQ(f.view.label, "Show All 4 Devices");

  // Looking for new devices: B2 is gone, and a new device answers at .20 where
  // the kept row of the first sweep stays silent; two more share .99.
  f.probe.Set({{"10.7.7.7", "00:00:00:00:00:07"},
               {"10.7.7.20", "00:00:00:00:00:2E"},
               {"10.7.7.64", "00:00:00:00:00:A1"},
               {"10.7.7.99", "0A:C5:00:00:00:01 0A:C5:00:00:00:02"}});
  f.controller.state.BYFINDNEWDEVICES = 1;
  f.controller.Start();
  ASSERT_TRUE(RunUntilDone(f.controller));
  const std::vector<std::pair<std::string, int>> second = {
      {"10.7.7.7 00:00:00:00:00:07", 1},  {"10.7.7.20 00:00:00:00:00:20", 1}, {"10.7.7.20 00:00:00:00:00:2E", 1},
      {"10.7.7.64 00:00:00:00:00:A1", 1}, {"10.7.7.64 00:00:00:00:00:B2", 1}, {"10.7.7.99 0A:C5:00:00:00:01", 2},
      {"10.7.7.99 0A:C5:00:00:00:02", 2}};
  EXPECT_EQ(Sharing(f.controller.lists.FoundDeviceQ), second);
  EXPECT_EQ(Sharing(f.controller.lists.DisplayQ), second);
  auto fresh = Sharing(f.controller.lists.NewDeviceQ);
  std::sort(fresh.begin(), fresh.end());
  EXPECT_EQ(fresh, (std::vector<std::pair<std::string, int>>{{"10.7.7.20 00:00:00:00:00:2E", 1},
                                                             {"10.7.7.99 0A:C5:00:00:00:01", 2},
                                                             {"10.7.7.99 0A:C5:00:00:00:02", 2}}));
  EXPECT_EQ(f.view.newDevicesOpened, 1);

  // More devices at one address than a slot carries: the first kMaxMacs are listed.
  std::string crowd;
  for (int i = 0; i < ScanSlot::kMaxMacs + 2; ++i) {
    char mac[32];
    std::snprintf(mac, sizeof mac, "%s00:00:00:00:01:%02X", i ? " " : "", i);
    crowd += mac;
  }
  f.probe.Set({{"10.7.7.5", crowd}});
  f.controller.state.BYFINDNEWDEVICES = 0;
  f.controller.Start();
  ASSERT_TRUE(RunUntilDone(f.controller));
  ASSERT_EQ(f.controller.lists.FoundDeviceQ.size(), static_cast<std::size_t>(ScanSlot::kMaxMacs));
  EXPECT_EQ(f.controller.lists.FoundDeviceQ.back().SMAC, "00:00:00:00:01:3F");
  EXPECT_EQ(f.controller.lists.FoundDeviceQ.back().sharing, ScanSlot::kMaxMacs);
  EXPECT_EQ(f.controller.LastSweep().macsDropped, 2);
}

// A burst of answers (a forged flood answers for every address at once) is
// put in order and shown in one pass, not one per answer: however many
// notifications wait in the queue, the list is redrawn once for them all,
// and the label still counts every device as it is filed.
TEST(SweepController, ABurstOfAnswersIsShownOnce) {
  std::map<std::string, std::string> forged;
  for (int host = 1; host <= 20; ++host) {
    char macs[64];
    std::snprintf(macs, sizeof macs, "02:FA:00:00:%02X:01 02:FA:00:00:%02X:02 02:FA:00:00:%02X:03", host, host, host);
    forged["10.8.8." + std::to_string(host)] = macs;
  }
  Fixture f(forged);
  f.controller.state.BYSCANMETHOD = 2;
  f.controller.state.SADDRESS_INPUT = "10.8.8.1";
  f.controller.state.DWADDRESSES = 20;
  f.probe.Hold();
  f.controller.Start();
  ASSERT_EQ(f.controller.ThreadQ.size(), 20u);
  f.probe.Release();
  // Every worker has posted its answer before the first is handled.
  QElapsedTimer t;
  t.start();
  while (ScanNotifier::Instance().LiveWorkers() > 0 && t.elapsed() < 5000) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(ScanNotifier::Instance().LiveWorkers(), 0);
  const int redraws = f.view.redraws;
  ASSERT_TRUE(RunUntilDone(f.controller));
  EXPECT_EQ(f.view.redraws, redraws + 1);
  EXPECT_EQ(f.view.label, "Show All 60 Devices");

  // As filed one at a time: in address order, three to an address.
  ASSERT_EQ(f.controller.lists.FoundDeviceQ.size(), 60u);
  for (std::size_t i = 0; i < 60; ++i) {
    const DeviceRow& row = f.controller.lists.FoundDeviceQ[i];
    EXPECT_EQ(row.SIPADDRESS, "10.8.8." + std::to_string(i / 3 + 1)) << i;
    EXPECT_EQ(row.sharing, 3) << i;
  }
  EXPECT_EQ(Sharing(f.controller.lists.DisplayQ), Sharing(f.controller.lists.FoundDeviceQ));
}

TEST(SweepController, ASweepTheProbeCannotReadyIsRefusedWithOneBox) {
  Fixture f(Devices("10.6.7.", 3));
  f.controller.state.SADDRESS_INPUT = "10.6.7.260";  // read as the start field reads it: .4
  f.controller.state.DWADDRESSES = 30;
  f.controller.state.BYSCANMETHOD = 2;
  f.controller.state.SADAPTER_INTERFACE = "eth3";
  f.controller.SetPace(4);
  f.controller.Start();
  ASSERT_TRUE(RunUntilDone(f.controller));
  ASSERT_EQ(f.probe.plans.size(), 1u);
  EXPECT_EQ(f.probe.plans[0].method, 2);
  EXPECT_EQ(f.probe.plans[0].adapter, "eth3");
  EXPECT_EQ(f.probe.plans[0].first, "10.6.7.4");
  EXPECT_EQ(f.probe.plans[0].count, 30);
  EXPECT_EQ(f.probe.plans[0].paceMs, 4);
  EXPECT_EQ(f.probe.probedAtBegin, 0u);  // before the first worker
  EXPECT_EQ(f.probe.ends, 1);
  const std::size_t found = f.controller.lists.FoundDeviceQ.size();
  ASSERT_GT(found, 0u);

  RecordingMessagePresenter messages;
  f.probe.refusal = "10.6.7.4 is on no network of eth3, and ARP questions can only be asked through the kernel.";
  f.controller.SetPace(0);
  const int redraws = f.view.redraws;
  f.controller.Start();
  ASSERT_TRUE(messages.ShowedOnly("Error", f.probe.refusal));
  EXPECT_EQ(f.probe.Probed().size(), 30u);  // the first sweep's only
  EXPECT_TRUE(f.controller.ThreadQ.empty());
  EXPECT_EQ(f.controller.lists.FoundDeviceQ.size(), found);
  EXPECT_EQ(f.view.redraws, redraws);
  EXPECT_EQ(f.probe.ends, 1);  // nothing was readied, nothing to release
  EXPECT_TRUE(f.controller.LastSweep().Refused());
  EXPECT_FALSE(f.controller.LastSweep().Complete());
  EXPECT_EQ(f.view.buttons.back(), "Start Scan");
  EXPECT_TRUE(f.view.startEnabled);

  // A ping sweep without an ICMP socket is refused before the probe is readied.
  f.probe.refusal.clear();
  f.probe.pingAvailability = EPERM;
  f.controller.state.BYSCANMETHOD = 1;
  f.controller.Start();
  EXPECT_EQ(f.probe.plans.size(), 2u);
  EXPECT_EQ(messages.shown.size(), 2u);
}

TEST(SweepController, WhatTheProbeTellsAtTheEndIsShownOnceAndMakesTheSweepIncomplete) {
  Fixture f(Devices("10.8.9.", 2));
  RecordingMessagePresenter messages;
  f.probe.endText = "The ARP helper ended before the sweep was done.";
  f.controller.state.SADDRESS_INPUT = "10.8.9.1";
  f.controller.state.DWADDRESSES = 20;
  f.controller.Start();
  ASSERT_TRUE(RunUntilDone(f.controller));
  ASSERT_TRUE(messages.ShowedOnly("Error", f.probe.endText));
  EXPECT_EQ(f.probe.ends, 1);
  EXPECT_EQ(f.controller.LastSweep().endProblem, f.probe.endText);
  EXPECT_FALSE(f.controller.LastSweep().Refused());
  EXPECT_FALSE(f.controller.LastSweep().Complete());
  EXPECT_EQ(f.controller.lists.FoundDeviceQ.size(), 2u);

  // With addresses that could not be probed too: still one box, the probe's word first.
  f.probe.SetFailures({{"10.8.9.3", EMFILE}});
  f.controller.Start();
  ASSERT_TRUE(RunUntilDone(f.controller));
  ASSERT_EQ(messages.shown.size(), 2u);
  EXPECT_EQ(messages.shown[1].text, f.probe.endText + "|" + SweepController::NotProbedText(1, 20, EMFILE));
  EXPECT_EQ(f.probe.ends, 2);

  // A sweep that starts no worker ends at once.
  f.probe.SetFailures({});
  f.controller.state.DWADDRESSES = 0;
  f.controller.Start();
  EXPECT_EQ(f.probe.ends, 3);
  ASSERT_EQ(messages.shown.size(), 3u);
  EXPECT_EQ(messages.shown[2].text, f.probe.endText);
  EXPECT_FALSE(f.controller.LastSweep().Complete());
  EXPECT_TRUE(f.view.startEnabled);

  // A clean end says nothing.
  f.probe.endText.clear();
  f.controller.state.DWADDRESSES = 20;
  f.controller.Start();
  ASSERT_TRUE(RunUntilDone(f.controller));
  EXPECT_EQ(messages.shown.size(), 3u);
  EXPECT_TRUE(f.controller.LastSweep().Complete());
}

TEST(SweepController, ProposesAFreeAddressOfTheDevicesSlash24) {
  struct Case {
    const char* what;
    const char* start;
    long count;
    std::map<std::string, std::string> devices;
    std::map<std::string, int> failures;
    const char* device;
    const char* proposed;
  };
  const Case cases[] = {
      {"the highest silent host address",
       "10.2.2.1",
       254,
       {{"10.2.2.7", "00:00:00:00:00:07"}, {"10.2.2.254", "00:00:00:00:00:FE"}, {"10.2.2.253", ""}},
       {{"10.2.2.252", EMFILE}},  // unknown, not free
       "10.2.2.7",
       "10.2.2.251"},
      {"probed addresses before unprobed ones",
       "10.2.2.1",
       100,
       {{"10.2.2.100", "00:00:00:00:00:64"}, {"10.2.2.99", "00:00:00:00:00:63"}},
       {},
       "10.2.2.100",
       "10.2.2.98"},
      {"an address a device answered at, though its row is elsewhere",
       "10.2.2.50",
       11,
       {{"10.2.2.50", "00:00:00:00:00:32"}, {"10.2.2.60", "00:00:00:00:00:32"}},
       {},
       "10.2.2.50",
       "10.2.2.59"},
      {"unprobed ones when every probed address answered",
       "10.2.2.250",
       5,
       {{"10.2.2.250", "00:00:00:00:00:FA"},
        {"10.2.2.251", "00:00:00:00:00:FB"},
        {"10.2.2.252", "00:00:00:00:00:FC"},
        {"10.2.2.253", "00:00:00:00:00:FD"},
        {"10.2.2.254", "00:00:00:00:00:FE"}},
       {},
       "10.2.2.250",
       "10.2.2.249"},
      {"another /24, never probed: the highest address no row holds",
       "10.2.2.1",
       254,
       {},
       {},
       "10.2.3.9",
       "10.2.3.253"},
      {"none when every address answered", "10.2.2.1", 254, {}, {}, "10.2.2.1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::map<std::string, std::string> devices = c.devices;
    if (std::string(c.proposed).empty()) {
      for (int host = 1; host <= 254; ++host) devices["10.2.2." + std::to_string(host)] = "";
    }
    Fixture f(devices);
    RecordingMessagePresenter messages;
    const bool kept = std::string(c.device).rfind("10.2.3.", 0) == 0;
    if (kept) {  // a row kept from a sweep of that /24
      f.probe.Set({{"10.2.3.254", "00:00:00:00:03:FE"}});
      f.controller.state.SADDRESS_INPUT = "10.2.3.254";
      f.controller.state.DWADDRESSES = 1;
      f.controller.Start();
      ASSERT_TRUE(RunUntilDone(f.controller));
      f.probe.Set(devices);
      f.controller.state.BYFINDNEWDEVICES = 1;
    }
    f.probe.SetFailures(c.failures);
    f.controller.state.SADDRESS_INPUT = c.start;
    f.controller.state.DWADDRESSES = c.count;
    f.controller.Start();
    ASSERT_TRUE(RunUntilDone(f.controller));
    if (kept) {
      ASSERT_EQ(f.controller.lists.FoundDeviceQ.front().SIPADDRESS, "10.2.3.254");
    }
    EXPECT_EQ(f.controller.ProposeFreeAddress(c.device), c.proposed);
  }
}
}  // namespace

namespace {
// Records what the controller asks; tells identities and finishes when the test says.
class FakeIdentityProbe : public IdentityProbe {
 public:
  explicit FakeIdentityProbe(SweepController& controller) : controller_(controller) {}

  void BeginSweep(const DiscoveryPlan& plan, Events callbacks) override {
    plans.push_back(plan);
    events.clear();
    learnt_ = std::move(callbacks.learnt);
    done_ = std::move(callbacks.done);
    found_ = std::move(callbacks.found);
    busy_ = true;
    for (const auto& [address, identity] : tellAtBegin) Tell(address, identity);
  }
  void Ask(const std::string& address) override { events.push_back(address); }
  void SweepAnswered() override {
    events.push_back("answered");
    outstandingWhenAnswered = controller_.ThreadQ.size();
    answeredWhenAnswered = controller_.LastSweep().answered;
    if (finishWhenAnswered) Finish();
  }
  bool Busy() const override { return busy_; }
  std::vector<std::string> Unavailable() const override { return unavailable; }
  void Abandon() override {
    ++abandons;
    busy_ = false;
    learnt_ = nullptr;
    done_ = nullptr;
    found_ = nullptr;
  }

  void Tell(const std::string& address, const DeviceIdentity& identity) { learnt_(address, identity); }
  void Find(const DeviceSighting& device) { found_(device); }
  void Finish() {
    busy_ = false;
    done_();
  }
  std::vector<std::string> Asked() const {
    std::vector<std::string> asked(events.begin(), std::find(events.begin(), events.end(), "answered"));
    std::sort(asked.begin(), asked.end());
    return asked;
  }

  std::vector<DiscoveryPlan> plans;
  std::vector<std::string> unavailable;
  std::vector<std::string> events;  // each address asked, then "answered"
  std::map<std::string, DeviceIdentity> tellAtBegin;
  bool finishWhenAnswered = false;
  std::size_t outstandingWhenAnswered = 99;
  long answeredWhenAnswered = -1;
  int abandons = 0;

 private:
  SweepController& controller_;
  Learnt learnt_;
  Done done_;
  Sighted found_;
  bool busy_ = false;
};

DeviceIdentity Titled(const std::string& title) {
  DeviceIdentity id;
  id.Set(DeviceField::Title, title);
  id.Set(DeviceField::Server, "Lab-httpd/1.0");
  return id;
}

struct IdentityFixture : Fixture {
  explicit IdentityFixture(std::map<std::string, std::string> devices)
      : Fixture(std::move(devices)), identity(controller) {
    controller.SetIdentityProbe(&identity);
  }
  ~IdentityFixture() { controller.SetIdentityProbe(nullptr); }  // the probe goes first
  FakeIdentityProbe identity;
};

// Each address a device answered at is asked once, as its answer is filed:
// one without a MAC (beyond a router, or its look-up failed) too, several
// devices at one address once. The last answer starts the identity's budget.
TEST(SweepController, AsksEveryAddressThatAnsweredOnceAndTellsTheLastAnswer) {
  IdentityFixture f({{"10.11.0.7", "00:00:00:00:00:07"},
                     {"10.11.0.14", ""},
                     {"10.11.0.21", "00:00:00:00:00:A1 00:00:00:00:00:B2"},
                     {"10.11.0.28", "00:00:00:00:00:28"}});
  f.probe.SetFailures({{"10.11.0.3", EMFILE}, {"10.11.0.28", EMFILE}});  // .28 answered, its MAC look-up failed
  f.identity.finishWhenAnswered = true;
  f.controller.state.SADDRESS_INPUT = "10.11.0.1";
  f.controller.state.DWADDRESSES = 30;
  f.controller.state.SADAPTER_INTERFACE = "eth0";
  const auto before = std::chrono::steady_clock::now();
  f.controller.Start();
  ASSERT_TRUE(RunUntilDone(f.controller));
  ASSERT_EQ(f.identity.plans.size(), 1u);
  EXPECT_EQ(f.identity.plans[0].first, "10.11.0.1");
  EXPECT_EQ(f.identity.plans[0].count, 30);
  EXPECT_EQ(f.identity.plans[0].adapter, "eth0");
  EXPECT_EQ(f.identity.Asked(), (std::vector<std::string>{"10.11.0.14", "10.11.0.21", "10.11.0.28", "10.11.0.7"}));
  ASSERT_EQ(f.identity.events.size(), 5u);
  EXPECT_EQ(f.identity.events.back(), "answered");  // once, after every answer
  EXPECT_EQ(f.identity.outstandingWhenAnswered, 0u);
  EXPECT_EQ(f.identity.answeredWhenAnswered, 30);
  EXPECT_EQ(f.view.identityFinished, 1);
  EXPECT_EQ(f.view.identityChanges, 0);
  const SweepController::SweepReport& report = f.controller.LastSweep();
  EXPECT_GE(report.firstWorker, before);
  EXPECT_GE(report.lastAnswer, report.firstWorker);
  EXPECT_EQ(report.lastIdentity, std::chrono::steady_clock::time_point{});  // nothing was told

  // Without an identity probe nothing is asked.
  f.controller.SetIdentityProbe(nullptr);
  f.controller.Start();
  ASSERT_TRUE(RunUntilDone(f.controller));
  EXPECT_EQ(f.identity.plans.size(), 1u);
  EXPECT_EQ(f.identity.events.size(), 5u);
  EXPECT_EQ(f.controller.LastSweep().answered, 30);
}

TEST(SweepController, ASweepThatStartsNoWorkerEndsItsIdentityAtOnce) {
  struct Case {
    const char* what;
    long count;
    bool threads;
  };
  for (const Case c : {Case{"nothing to sweep", 0, true}, Case{"no thread", 10, false}}) {
    SCOPED_TRACE(c.what);
    IdentityFixture f(Devices("10.12.0.", 1));
    RecordingMessagePresenter messages;
    if (!c.threads) f.controller.SetThreadStarter([](std::function<void()>) { return EAGAIN; });
    f.controller.state.SADDRESS_INPUT = "10.12.0.1";
    f.controller.state.DWADDRESSES = c.count;
    f.controller.Start();
    EXPECT_TRUE(f.controller.ThreadQ.empty());
    ASSERT_EQ(f.identity.plans.size(), 1u);
    EXPECT_EQ(f.identity.events, std::vector<std::string>{"answered"});
    EXPECT_EQ(f.controller.LastSweep().started, 0);
    EXPECT_NE(f.controller.LastSweep().lastAnswer, std::chrono::steady_clock::time_point{});
    EXPECT_EQ(f.controller.LastSweep().lastAnswer, f.controller.LastSweep().firstWorker);
  }
  // A sweep refused before it began asks nothing at all.
  IdentityFixture f(Devices("10.12.0.", 1));
  RecordingMessagePresenter messages;
  f.probe.pingAvailability = EACCES;
  f.controller.state.SADDRESS_INPUT = "10.12.0.1";
  f.controller.state.DWADDRESSES = 10;
  f.controller.Start();
  EXPECT_TRUE(f.identity.plans.empty());
  EXPECT_TRUE(f.identity.events.empty());
}

// What a device tells goes to the rows filed at its address in this sweep, in
// every list; a row an earlier sweep left there, silent now, keeps what it had.
TEST(SweepController, WhatADeviceTellsFillsTheRowsOfThisSweep) {
  IdentityFixture f({{"10.13.0.7", "00:00:00:00:00:07"}, {"10.13.0.20", "00:00:00:00:00:20"}});
  f.controller.state.SADDRESS_INPUT = "10.13.0.1";
  f.controller.state.DWADDRESSES = 40;
  f.controller.Start();
  ASSERT_TRUE(RunUntilDone(f.controller));
  f.identity.Tell("10.13.0.20", Titled("First camera"));
  EXPECT_EQ(f.view.identityChanges, 1);
  f.identity.Finish();
  EXPECT_EQ(f.view.identityFinished, 1);

  // Looking for new devices: another device has .20 now, and a new one at .30
  // tells of itself while the sweep's workers are still out (its row is not
  // filed yet); .5 tells though nothing answers there.
  f.probe.Set(
      {{"10.13.0.7", "00:00:00:00:00:07"}, {"10.13.0.20", "00:00:00:00:00:2E"}, {"10.13.0.30", "0A:C5:00:00:00:30"}});
  f.controller.state.BYFINDNEWDEVICES = 1;
  f.identity.tellAtBegin = {{"10.13.0.7", Titled("Told at once")}, {"10.13.0.20", Titled("Told at once too")}};
  f.probe.Hold();
  f.controller.Start();
  f.identity.Tell("10.13.0.30", Titled("Early camera"));
  f.identity.Tell("10.13.0.5", Titled("Nobody's"));
  f.identity.Tell("10.99.0.30", Titled("Another network"));
  EXPECT_EQ(f.view.identityChanges, 1);  // no row of this sweep yet
  f.probe.Release();
  ASSERT_TRUE(RunUntilDone(f.controller));
  const auto afterAnswers = f.view.identityChanges;
  f.identity.Tell("10.13.0.20", Titled("Second camera"));
  EXPECT_EQ(f.view.identityChanges, afterAnswers + 1);
  const auto told = f.controller.LastSweep().lastIdentity;
  EXPECT_GE(told, f.controller.LastSweep().lastAnswer);
  f.identity.Tell("10.13.0.20", Titled("Second camera"));  // nothing new
  EXPECT_EQ(f.view.identityChanges, afterAnswers + 1);
  EXPECT_EQ(f.controller.LastSweep().lastIdentity, told);

  const auto titles = [](const std::vector<DeviceRow>& rows) {
    std::vector<std::string> out;
    for (const DeviceRow& r : rows)
      out.push_back(r.SIPADDRESS + " " + r.SMAC + " " + r.identity.Get(DeviceField::Title));
    std::sort(out.begin(), out.end());
    return out;
  };
  const std::vector<std::string> all = {
      "10.13.0.20 00:00:00:00:00:20 First camera", "10.13.0.20 00:00:00:00:00:2E Second camera",
      "10.13.0.30 0A:C5:00:00:00:30 Early camera", "10.13.0.7 00:00:00:00:00:07 Told at once"};
  EXPECT_EQ(titles(f.controller.lists.FoundDeviceQ), all);
  EXPECT_EQ(titles(f.controller.lists.DisplayQ), all);
  EXPECT_EQ(titles(f.controller.lists.NewDeviceQ),
            (std::vector<std::string>{"10.13.0.20 00:00:00:00:00:2E Second camera",
                                      "10.13.0.30 0A:C5:00:00:00:30 Early camera"}));
  EXPECT_EQ(f.controller.lists.DisplayQ[0].identity.Get(DeviceField::Server), "Lab-httpd/1.0");

  // Rows the Show All filter hides take it too, without a redraw.
  f.controller.ToggleShowAll();
  ASSERT_EQ(f.controller.lists.DisplayQ.size(), 1u);
  f.identity.Tell("10.13.0.7", Titled("Hidden camera"));
  EXPECT_EQ(f.view.identityChanges, afterAnswers + 1);
  f.controller.ToggleShowAll();
  EXPECT_EQ(titles(f.controller.lists.DisplayQ)[3], "10.13.0.7 00:00:00:00:00:07 Hidden camera");
}

std::vector<std::string> Rows(const std::vector<DeviceRow>& rows) {
  std::vector<std::string> out;
  for (const DeviceRow& r : rows) {
    out.push_back(r.SIPADDRESS + "|" + r.SMAC + "|" + r.SVENDOR + "|" + r.identity.Get(DeviceField::Name));
  }
  std::sort(out.begin(), out.end());
  return out;
}

LinkAdapter Adapter(std::vector<LinkAdapter::Network> networks) {
  LinkAdapter adapter;
  adapter.name = "eth0";
  adapter.up = adapter.carrier = true;
  adapter.networks = std::move(networks);
  return adapter;
}

LinkAdapter::Network Net(const char* address, int prefix) { return {*Ipv4Address::Parse(address), prefix}; }

// In a discovery run, a way of discovery that hears devices the sweep's
// targets do not cover: each becomes a row as an answer does, by its IPv4
// address and/or MAC, with its vendor, wherever its address lies, and is
// asked what it is; what it tells fills its row. Found before the lists
// begin the sweep, it is filed once they have.
TEST(SweepController, ADeviceFoundByAWayOfDiscoveryBecomesARowWhereverItsAddress) {
  Fixture f(std::map<std::string, std::string>{{"10.15.0.7", "00:00:00:00:00:07"}});
  auto owned = std::make_unique<ScriptedDiscoveryMethod>();
  ScriptedDiscoveryMethod& method = *owned;
  method.findAtStart = {{"192.168.1.64", "", "00:00:00:00:01:64"}};
  std::vector<std::unique_ptr<DiscoveryMethod>> methods;
  methods.push_back(std::move(owned));
  DiscoveryRun::Options options;
  // The test's addresses are reached however the machine running it is set up.
  options.onAdapterNetwork = [](const std::string&, const std::string&) { return std::optional<bool>(); };
  DiscoveryRun run(std::move(methods), options);
  f.controller.SetIdentityProbe(&run);
  f.controller.SetAdapterFinder([](const std::string&) { return std::optional(Adapter({Net("10.15.0.57", 24)})); });
  f.controller.state.BYSCANMETHOD = 3;
  f.controller.state.LISTENMS = 0;
  f.controller.state.SADAPTER_INTERFACE = "eth0";
  f.controller.Start();
  ASSERT_TRUE(RunUntilDone(f.controller));
  ASSERT_TRUE(method.Running());
  method.Find({"", "", "00:00:00:00:02:00", {}});  // by its MAC alone
  method.Find({"", "", "00:00:00:00:02:01", {}});  // another: the two share no address
  method.Find({"172.16.5.5", "", "", {}});         // by its address alone
  method.Find({"", "fe80::1", "", {}});            // nothing a row is known by yet
  method.Find({"", "", "", {}});
  method.Tell("192.168.1.64", DeviceField::Name, "Factory camera");
  method.Tell("172.16.9.9", DeviceField::Name, "Nobody found here");
  EXPECT_EQ(Rows(f.controller.lists.FoundDeviceQ),
            (std::vector<std::string>{"10.15.0.7|00:00:00:00:00:07|Vendor|", "172.16.5.5|||",
                                      "192.168.1.64|00:00:00:00:01:64|Vendor|Factory camera",
                                      "|00:00:00:00:02:00|Vendor|", "|00:00:00:00:02:01|Vendor|"}));
  EXPECT_EQ(Rows(f.controller.lists.DisplayQ), Rows(f.controller.lists.FoundDeviceQ));
  EXPECT_EQ(f.view.label, "Show All 5 Devices");
  for (const DeviceRow& row : f.controller.lists.FoundDeviceQ) EXPECT_EQ(row.sharing, 1) << row.SMAC;
  std::vector<std::string> asked = method.asked;
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<std::string>{"10.15.0.7", "172.16.5.5", "192.168.1.64"}));
  EXPECT_EQ(f.view.identityFinished, 0);
  method.Settle();
  EXPECT_EQ(f.view.identityFinished, 1);
  f.controller.SetIdentityProbe(nullptr);
}

// A sweep of a range lists that range: what the ways of discovery hear
// beyond it is not filed, and what they hear of its own devices fills their
// rows.
TEST(SweepController, ARangeSweepFilesOnlyWhatTheWaysOfDiscoveryHearInItsRange) {
  Fixture f(std::map<std::string, std::string>{{"10.17.0.7", "00:00:00:00:00:07"}});
  auto owned = std::make_unique<ScriptedDiscoveryMethod>();
  ScriptedDiscoveryMethod& method = *owned;
  std::vector<std::unique_ptr<DiscoveryMethod>> methods;
  methods.push_back(std::move(owned));
  DiscoveryRun run(std::move(methods));
  f.controller.SetIdentityProbe(&run);
  f.controller.state.SADDRESS_INPUT = "10.17.0.1";
  f.controller.state.DWADDRESSES = 20;
  f.controller.Start();
  ASSERT_TRUE(RunUntilDone(f.controller));
  DeviceSighting near{"10.17.0.7", "fe80::200:ff:fe00:7", "", {}};
  near.facts.Set(DeviceField::Name, "Near camera");
  method.Find(near);
  method.Find({"10.17.0.30", "", "00:00:00:00:00:30", {}});  // beyond the 20 targets
  method.Find({"192.168.1.64", "", "00:00:00:00:01:64", {}});
  method.Find({"", "fe80::1", "00:00:00:00:02:00", {}});
  ASSERT_EQ(f.controller.lists.FoundDeviceQ.size(), 1u);
  const DeviceRow& row = f.controller.lists.FoundDeviceQ[0];
  EXPECT_EQ(row.identity.Get(DeviceField::Name), "Near camera");
  EXPECT_EQ(row.identity.Get(DeviceField::Ipv6), "fe80::200:ff:fe00:7");
  method.Settle();
  f.controller.SetIdentityProbe(nullptr);
}

// A flood of found devices costs a bounded number of rows.
TEST(SweepController, FoundDevicesAreBounded) {
  IdentityFixture f(Devices("10.16.0.", 1));
  f.controller.state.SADDRESS_INPUT = "10.16.0.1";
  f.controller.state.DWADDRESSES = 10;
  f.controller.Start();
  ASSERT_TRUE(RunUntilDone(f.controller));
  for (int i = 0; i < 1500; ++i) {
    f.identity.Find({"172.20." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1), "", ""});
  }
  EXPECT_EQ(f.controller.lists.FoundDeviceQ.size(), 1u + 1024u);
  f.identity.Tell("172.20.5.249", Titled("Beyond the bound"));  // never filed: its word is not kept
  EXPECT_EQ(f.view.identityChanges, 0);
}

TEST(SweepController, ClosingAbandonsTheIdentity) {
  RecordingSweepView view;
  TableScanProbe probe(Devices("10.14.0.", 2));
  std::unique_ptr<FakeIdentityProbe> identity;
  {
    SweepController controller(view, probe, Lookup);
    identity = std::make_unique<FakeIdentityProbe>(controller);
    controller.SetPace(0);
    controller.SetIdentityProbe(identity.get());
    controller.state.SADDRESS_INPUT = "10.14.0.1";
    controller.state.DWADDRESSES = 20;
    controller.Start();
    ASSERT_TRUE(RunUntilDone(controller));
    EXPECT_TRUE(identity->Busy());
    EXPECT_EQ(identity->abandons, 0);
  }
  EXPECT_EQ(identity->abandons, 1);
  EXPECT_FALSE(identity->Busy());
  EXPECT_EQ(view.identityFinished, 0);
}
}  // namespace

namespace {

// A discovery run (method 3) sweeps the adapter's own network by ARP when it
// has one of /24 or longer, with the identity probe's every way of discovery
// for the listening time; without one it starts no worker, and the run ends
// when the identity probe is done. Either way the view hears what a sweep
// tells it, and the report calls the run complete.
TEST(SweepController, ADiscoveryRunSweepsTheAdaptersOwnNetworkOrNothing) {
  struct Case {
    const char* what;
    std::optional<LinkAdapter> adapter;
    std::string first;
    long count;
  };
  const Case cases[] = {
      {"a /24", Adapter({Net("169.254.7.7", 16), Net("10.30.0.57", 24)}), "10.30.0.1", 254},
      {"a /26", Adapter({Net("10.30.0.70", 26)}), "10.30.0.65", 62},
      {"no IPv4 address", Adapter({}), "", 0},
      {"a zeroconf address only", Adapter({Net("169.254.7.7", 16)}), "", 0},
      {"a network wider than /24", Adapter({Net("10.30.0.57", 16)}), "", 0},
      {"an adapter that cannot be read", std::nullopt, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IdentityFixture f(Devices("10.30.0.", 3));
    f.controller.SetAdapterFinder([&c](const std::string& name) {
      EXPECT_EQ(name, "eth0");
      return c.adapter;
    });
    f.controller.state.BYSCANMETHOD = 3;
    f.controller.state.LISTENMS = 1234;
    f.controller.state.SADAPTER_INTERFACE = "eth0";
    f.controller.state.SADDRESS_INPUT = "10.99.0.1";  // what the range fields say does not count
    f.controller.Start();
    ASSERT_TRUE(RunUntilDone(f.controller));
    ASSERT_EQ(f.identity.plans.size(), 1u);
    const DiscoveryPlan& plan = f.identity.plans[0];
    EXPECT_TRUE(plan.discover);
    EXPECT_TRUE(plan.arpSweep);
    EXPECT_EQ(plan.listenMs, 1234);
    EXPECT_EQ(plan.first, c.first);
    EXPECT_EQ(plan.count, c.count);
    if (c.count > 0) {
      ASSERT_EQ(f.probe.plans.size(), 1u);
      EXPECT_EQ(f.probe.plans[0].method, 2);
      EXPECT_EQ(f.probe.plans[0].first, c.first);
      EXPECT_EQ(f.probe.Probed().size(), static_cast<std::size_t>(c.count));
    } else {
      EXPECT_TRUE(f.probe.plans.empty());
      EXPECT_TRUE(f.probe.Probed().empty());
    }
    EXPECT_EQ(f.identity.events.back(), "answered");
    EXPECT_EQ(f.view.finished, 1);
    EXPECT_TRUE(f.controller.LastSweep().Complete());
    // Listening goes on: the next run waits for it.
    EXPECT_EQ(f.view.buttons.back(), "Listening ..");
    EXPECT_FALSE(f.view.startEnabled);
    EXPECT_FALSE(f.controller.CanStart());
    f.identity.Finish();
    EXPECT_EQ(f.view.identityFinished, 1);
    EXPECT_EQ(f.view.buttons.back(), "Start Scan");
    EXPECT_TRUE(f.view.startEnabled);
    EXPECT_TRUE(f.controller.CanStart());
  }
}

// The ways of discovery that could not run are told once a run is done, and
// the same one not again on the next run.
TEST(SweepController, ADiscoveryRunTellsWhatCouldNotRunOnce) {
  IdentityFixture f(Devices("10.33.0.", 1));
  f.controller.SetAdapterFinder([](const std::string&) { return std::optional(Adapter({})); });
  f.controller.state.BYSCANMETHOD = 3;
  f.controller.state.SADAPTER_INTERFACE = "eth0";
  f.identity.unavailable = {"Listening cannot run here: the ARP helper (vantrel-arp-helper) is not installed"};
  RecordingMessagePresenter messages;
  f.controller.Start();
  ASSERT_TRUE(RunUntilDone(f.controller));
  EXPECT_TRUE(messages.shown.empty());  // not before the run is done
  f.identity.Finish();
  ASSERT_EQ(messages.shown.size(), 1u);
  EXPECT_NE(messages.shown[0].text.find(f.identity.unavailable[0]), std::string::npos) << messages.shown[0].text;
  f.controller.Start();
  ASSERT_TRUE(RunUntilDone(f.controller));
  f.identity.Finish();
  EXPECT_EQ(messages.shown.size(), 1u);
  f.identity.unavailable.push_back("The IPv6 echo could not run: the adapter has no IPv6 link-local address");
  f.controller.Start();
  ASSERT_TRUE(RunUntilDone(f.controller));
  f.identity.Finish();
  ASSERT_EQ(messages.shown.size(), 2u);
  EXPECT_EQ(messages.shown[1].text.find(f.identity.unavailable[0]), std::string::npos) << messages.shown[1].text;
}

std::string RowText(const DeviceRow& r) {
  return r.SIPADDRESS + "|" + r.SMAC + "|" + r.SVENDOR + "|" + r.identity.Get(DeviceField::Ipv6) + "|" +
         r.identity.Get(DeviceField::Name) + "|" + r.identity.Get(DeviceField::Methods) + "|" +
         (r.offAdapter ? "off" : "on");
}

DeviceSighting Sighting(const char* ipv4, const char* ipv6, const char* mac, const char* method,
                        const char* name = "") {
  DeviceSighting s{ipv4, ipv6, mac, {}};
  if (*ipv6) s.facts.Set(DeviceField::Ipv6, ipv6);
  s.facts.Set(DeviceField::Name, name);
  s.facts.AddMethod(method);
  return s;
}

// A device heard without an IPv4 address is a row of its own, by its MAC,
// after the rows with one, holding what it said; a row filed by its IPv4
// address alone that is heard with its MAC stays that row, and a row heard by
// its MAC alone takes the IPv4 address it is heard with later. A row's IPv4
// address off the adapter's networks is marked.
TEST(SweepController, DevicesHeardWithoutAnIpv4AddressAreRowsOfTheirOwn) {
  IdentityFixture f(Devices("10.32.0.", 1));
  f.controller.SetAdapterFinder([](const std::string&) { return std::optional(Adapter({Net("10.32.0.57", 24)})); });
  f.controller.state.BYSCANMETHOD = 3;
  f.controller.state.BYFINDNEWDEVICES = 1;
  f.controller.state.SADAPTER_INTERFACE = "eth0";
  f.controller.Start();
  ASSERT_TRUE(RunUntilDone(f.controller));
  const int changes = f.view.identityChanges;
  f.identity.Find(Sighting("", "fe80::2aa:ff:fe00:1", "00:AA:00:00:00:01", "IPv6 echo"));
  f.identity.Find(Sighting("10.32.0.50", "", "", "WS-Discovery", "Gate camera"));
  f.identity.Find(Sighting("10.32.0.50", "", "00:AA:00:00:00:02", "ARP heard"));
  f.identity.Find(Sighting("", "", "00:AA:00:00:00:03", "LLDP", "Switch"));
  f.identity.Find(Sighting("192.168.0.90", "", "00:AA:00:00:00:03", "Factory address"));
  EXPECT_EQ(f.view.identityChanges, changes + 5);
  std::vector<std::string> rows;
  for (const DeviceRow& r : f.controller.lists.DisplayQ) rows.push_back(RowText(r));
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "10.32.0.7|00:00:00:00:00:07|Vendor|||ARP|on",
                      "10.32.0.50|00:AA:00:00:00:02|Vendor||Gate camera|WS-Discovery, ARP heard|on",
                      "192.168.0.90|00:AA:00:00:00:03|Vendor||Switch|LLDP, Factory address|off",
                      "|00:AA:00:00:00:01|Vendor|fe80::2aa:ff:fe00:1||IPv6 echo|on",
                  }));
  EXPECT_TRUE(f.controller.lists.DisplayQ[2].Foreign());
  EXPECT_TRUE(f.controller.lists.DisplayQ[3].Foreign());
  EXPECT_EQ(f.controller.lists.DisplayQ[3].ShownAddress(), "fe80::2aa:ff:fe00:1");
  EXPECT_EQ(f.view.label, "Show All 4 Devices");
  // New Devices knows them as the list does.
  std::vector<std::string> fresh;
  for (const DeviceRow& r : f.controller.lists.NewDeviceQ) fresh.push_back(RowText(r));
  std::sort(fresh.begin(), fresh.end());
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(fresh, rows);
  std::vector<std::string> asked = f.identity.events;
  std::erase(asked, "answered");
  std::sort(asked.begin(), asked.end());
  asked.erase(std::unique(asked.begin(), asked.end()), asked.end());  // the probe asks each once
  EXPECT_EQ(asked, (std::vector<std::string>{"10.32.0.50", "10.32.0.7", "192.168.0.90"}));
}
}  // namespace

namespace {
Ipv4RangeList Range(const std::string& text) {
  std::string error;
  return Ipv4RangeList::Parse(text, error).value_or(Ipv4RangeList());
}

std::vector<std::string> Filed(const std::vector<DeviceRow>& rows) {
  std::vector<std::string> out;
  for (const DeviceRow& r : rows) out.push_back(r.SIPADDRESS + " " + r.SMAC);
  return out;
}

// A range that cannot be read is refused in one line naming what is wrong,
// and nothing is asked of the probe or the identity.
TEST(SweepController, ARangeThatCannotBeReadIsRefusedInOneLine) {
  for (const char* typed :
       {"10.50.0.0/8", "10.50.0.9-10.50.0.1", "10.50.3.0/16", "10.50.0.1,,10.50.0.2", "10.50.0.1-camera"}) {
    SCOPED_TRACE(typed);
    IdentityFixture f(Devices("10.50.0.", 3));
    RecordingMessagePresenter messages;
    f.controller.state.SADDRESS_INPUT = typed;
    f.controller.Start();
    std::string error;
    ASSERT_FALSE(Ipv4RangeList::Parse(typed, error));
    ASSERT_TRUE(messages.ShowedOnly("Error", "The range cannot be swept: " + error + "."));
    EXPECT_EQ(messages.shown[0].text.find('|'), std::string::npos);
    EXPECT_TRUE(f.probe.Probed().empty());
    EXPECT_TRUE(f.probe.plans.empty());
    EXPECT_TRUE(f.probe.rangePlans.empty());
    EXPECT_TRUE(f.identity.plans.empty());
    EXPECT_TRUE(f.controller.LastSweep().Refused());
    EXPECT_FALSE(f.controller.Sweeping());
    EXPECT_EQ(f.view.buttons.back(), "Start Scan");
    EXPECT_TRUE(f.view.startEnabled);
  }
}

// A range that is one run inside one /24 is the workers' sweep, at their pace;
// the identity is told its targets as for any sweep.
TEST(SweepController, ARangeOfOneRunInsideASlash24GoesToTheWorkers) {
  struct Case {
    const char* typed;
    const char* first;
    long count;
  };
  for (const Case c : {Case{"10.51.0.10-10.51.0.19", "10.51.0.10", 10}, Case{"10.51.0.0/24", "10.51.0.1", 254},
                       Case{"10.51.0.8, 10.51.0.5-10.51.0.7", "10.51.0.5", 4}}) {
    SCOPED_TRACE(c.typed);
    IdentityFixture f(Devices("10.51.0.", 3));
    f.controller.state.SADDRESS_INPUT = c.typed;
    f.controller.state.DWADDRESSES = 3;  // a range does not count from its start
    f.controller.Start();
    ASSERT_TRUE(RunUntilDone(f.controller));
    EXPECT_TRUE(f.probe.rangePlans.empty());
    ASSERT_EQ(f.probe.plans.size(), 1u);
    EXPECT_EQ(f.probe.plans[0].first, c.first);
    EXPECT_EQ(f.probe.plans[0].count, c.count);
    EXPECT_EQ(f.probe.Probed().size(), static_cast<std::size_t>(c.count));
    ASSERT_EQ(f.identity.plans.size(), 1u);
    EXPECT_EQ(f.identity.plans[0].targets, Range(c.typed));
    EXPECT_TRUE(f.view.progress.empty());
    EXPECT_TRUE(f.controller.LastSweep().Complete());
  }
  // A plain start address with its count: the targets wrap inside the /24.
  IdentityFixture f(Devices("10.51.0.", 1));
  f.controller.state.SADDRESS_INPUT = "10.51.0.250";
  f.controller.state.DWADDRESSES = 10;
  f.controller.Start();
  ASSERT_TRUE(RunUntilDone(f.controller));
  EXPECT_EQ(f.identity.plans[0].targets, Range("10.51.0.250-10.51.0.255,10.51.0.0-10.51.0.3"));
}

// Anything larger is asked by the probe's range engine at the chosen rate;
// its answers (two devices at one address, a ping answer without a MAC) are
// filed as they come, each address asked about once, the progress told, and
// the sweep ends as a worker sweep does: New Devices, the identity's budget.
TEST(SweepController, ARangeGoesToTheRangeEngineAndItsAnswersAreFiled) {
  std::map<std::string, std::string> devices = {{"10.52.0.7", "00:00:00:00:00:07"},
                                                {"10.52.1.20", "00:00:00:00:00:A1 00:00:00:00:00:B2"},
                                                {"10.52.1.30", ""},
                                                {"10.60.0.1", "00:00:00:00:00:99"}};
  IdentityFixture f(devices);
  f.controller.state.BYSCANMETHOD = 1;
  f.controller.state.SADAPTER_INTERFACE = "eth0";
  f.controller.state.SADDRESS_INPUT = "10.52.0.0/23";
  f.controller.state.RATE = 1000;
  f.identity.tellAtBegin = {{"10.52.1.20", Titled("Range camera")}, {"10.60.0.1", Titled("Beyond the range")}};
  f.controller.Start();
  EXPECT_TRUE(f.controller.Sweeping());
  EXPECT_FALSE(f.controller.CanStart());
  EXPECT_TRUE(f.controller.ThreadQ.empty());
  EXPECT_EQ(f.probe.availabilityAsked, 1);
  EXPECT_TRUE(f.probe.plans.empty());
  ASSERT_EQ(f.probe.rangePlans.size(), 1u);
  EXPECT_EQ(f.probe.rangePlans[0].method, 1);
  EXPECT_EQ(f.probe.rangePlans[0].adapter, "eth0");
  EXPECT_EQ(f.probe.rangePlans[0].targets, Range("10.52.0.1-10.52.1.254"));
  EXPECT_EQ(f.probe.rangePlans[0].rate, 1000);
  ASSERT_EQ(f.identity.plans.size(), 1u);
  EXPECT_EQ(f.identity.plans[0].targets, f.probe.rangePlans[0].targets);
  EXPECT_EQ(f.identity.plans[0].first, "10.52.0.1");  // its multicast goes from the address on the range
  ASSERT_FALSE(f.view.progress.empty());
  EXPECT_EQ(f.view.progress[0].asked, 0u);
  EXPECT_EQ(f.view.progress[0].targets, 510u);
  // Ping hears a second after its last echo.
  EXPECT_EQ(f.view.progress[0].left, std::chrono::ceil<std::chrono::milliseconds>(FramePacer::Span(510, 1000)) +
                                         std::chrono::milliseconds(1000));
  EXPECT_EQ(f.view.buttons.back(), "Wait: 510");
  // A way of discovery hears a device of the range while the engine asks.
  f.identity.Find({"10.52.1.99", "", "00:00:00:00:01:99", {}});

  ASSERT_TRUE(RunUntilDone(f.controller));
  EXPECT_EQ(f.probe.Probed().size(), 510u);
  EXPECT_EQ(Filed(f.controller.lists.DisplayQ),
            (std::vector<std::string>{"10.52.0.7 00:00:00:00:00:07", "10.52.1.20 00:00:00:00:00:A1",
                                      "10.52.1.20 00:00:00:00:00:B2", "10.52.1.30 ", "10.52.1.99 00:00:00:00:01:99"}));
  EXPECT_EQ(f.controller.lists.DisplayQ[1].sharing, 2);
  EXPECT_EQ(f.controller.lists.DisplayQ[1].identity.Get(DeviceField::Title), "Range camera");
  EXPECT_EQ(f.identity.Asked(), (std::vector<std::string>{"10.52.0.7", "10.52.1.20", "10.52.1.30", "10.52.1.99"}));
  EXPECT_EQ(f.identity.events.back(), "answered");
  EXPECT_EQ(f.identity.answeredWhenAnswered, 510);
  EXPECT_EQ(f.view.progress.back().asked, 510u);
  EXPECT_EQ(f.view.progress.back().left, std::chrono::milliseconds(0));
  EXPECT_EQ(f.view.finished, 1);
  EXPECT_EQ(f.view.buttons.back(), "Start Scan");
  EXPECT_TRUE(f.view.startEnabled);
  EXPECT_EQ(f.view.label, "Show All 5 Devices");
  const SweepController::SweepReport& report = f.controller.LastSweep();
  EXPECT_TRUE(report.Complete());
  EXPECT_EQ(report.targets, 510);
  EXPECT_EQ(report.started, 510);
  EXPECT_GE(report.lastAnswer, report.firstWorker);
  f.identity.Tell("10.52.1.30", Titled("Told later"));
  EXPECT_EQ(f.controller.lists.DisplayQ[3].identity.Get(DeviceField::Title), "Told later");
  f.identity.Finish();

  // Looking for new devices, over a list of ranges: the device beyond the
  // first range is new.
  f.controller.state.BYFINDNEWDEVICES = 1;
  f.controller.state.SADDRESS_INPUT = "10.52.0.0/23, 10.60.0.1";
  f.controller.Start();
  ASSERT_TRUE(RunUntilDone(f.controller));
  ASSERT_EQ(f.controller.lists.NewDeviceQ.size(), 1u);
  EXPECT_EQ(f.controller.lists.NewDeviceQ[0].SIPADDRESS, "10.60.0.1");
  EXPECT_EQ(f.controller.lists.NewDeviceQ[0].identity.Get(DeviceField::Title), "Beyond the range");
  EXPECT_EQ(f.view.newDevicesOpened, 1);
  EXPECT_TRUE(f.controller.LastSweep().Complete());
}

// The time left: the targets not asked at the rate, or at the pace so far
// when that is slower (ping on the adapter's own network), then the hearing.
TEST(SweepController, ARangeSweepsTimeLeftFollowsTheSlowerOfTheRateAndThePaceSoFar) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  const struct {
    std::size_t asked, targets;
    int rate;
    std::chrono::steady_clock::duration elapsed;
    milliseconds hearing, left;
  } cases[] = {
      {0, 65534, 500, seconds(0), milliseconds(400), milliseconds(131066 + 400)},
      {5000, 65534, 500, seconds(10), milliseconds(400), milliseconds(121068 + 400)},    // at the rate
      {2500, 65534, 500, seconds(20), milliseconds(1000), milliseconds(504272 + 1000)},  // 125 a second
      {6000, 65534, 500, seconds(2), milliseconds(400), milliseconds(119066 + 400)},     // a fast start
      {4094, 4094, 500, seconds(8), milliseconds(400), milliseconds(400)},
      {70000, 65534, 500, seconds(9), milliseconds(400), milliseconds(400)},
      // The first seconds' pace is the engine's start as much as its pace.
      {10, 65534, 10000, milliseconds(1900), milliseconds(400), milliseconds(6553 + 400)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SweepController::RangeTimeLeft(c.asked, c.targets, c.rate, c.elapsed, c.hearing), c.left)
        << c.asked << " of " << c.targets;
  }
}

// A range the probe cannot sweep is refused with its one line, nothing filed;
// an engine that ends early leaves the sweep incomplete and says so in one box.
TEST(SweepController, ARangeSweepThatCouldNotBeMadeIsToldInOneBox) {
  IdentityFixture f(Devices("10.53.0.", 3));
  RecordingMessagePresenter messages;
  f.controller.state.BYSCANMETHOD = 2;
  f.controller.state.SADAPTER_INTERFACE = "eth0";
  f.controller.state.SADDRESS_INPUT = "10.53.0.0/22";
  f.probe.rangeRefusal =
      "A range beyond one /24 needs the ARP helper with its capability (sudo setcap cap_net_raw+ep "
      "/usr/lib/vantrel/vantrel-arp-helper), or Vantrel run elevated.";
  f.controller.Start();
  ASSERT_TRUE(messages.ShowedOnly("Error", f.probe.rangeRefusal));
  EXPECT_FALSE(f.controller.Sweeping());
  EXPECT_TRUE(f.identity.plans.empty());
  EXPECT_TRUE(f.controller.LastSweep().Refused());
  EXPECT_EQ(f.view.browserResets, 0);
  EXPECT_TRUE(f.view.startEnabled);

  f.probe.rangeRefusal.clear();
  f.probe.rangeStopAfter = 100;
  f.probe.rangeProblem = "The ARP helper ended before the sweep was done.";
  f.probe.rangeError = EPIPE;
  f.controller.Start();
  ASSERT_TRUE(RunUntilDone(f.controller));
  ASSERT_EQ(messages.shown.size(), 2u);
  EXPECT_EQ(messages.shown[1].text,
            f.probe.rangeProblem + "|" + SweepController::NotProbedText(922, 1022, EPIPE, "eth0"));
  const SweepController::SweepReport& report = f.controller.LastSweep();
  EXPECT_FALSE(report.Complete());
  EXPECT_EQ(report.targets, 1022);
  EXPECT_EQ(report.started, 100);
  EXPECT_EQ(report.notProbed, 922);
  EXPECT_EQ(report.probeError, EPIPE);
  EXPECT_EQ(report.endProblem, f.probe.rangeProblem);
  EXPECT_EQ(f.controller.lists.FoundDeviceQ.size(), 3u);  // .7, .14, .21 come first
  EXPECT_EQ(f.view.finished, 1);
  EXPECT_EQ(f.identity.events.back(), "answered");
  EXPECT_EQ(f.probe.ends, 1);  // the probe lets go of its engine once its end is filed
}

// Stopped mid-sweep: the engine stops sending, and what it answered until
// then is filed, the sweep incomplete with no box; whether the event loop runs
// on (the window) or not (vantrel-scan interrupted files what is queued). A
// window closing mid-sweep stops the engine and waits for its end.
TEST(SweepController, StoppingARangeSweepFilesWhatWasAnswered) {
  IdentityFixture f(Devices("10.54.0.", 20));  // .7 to .140
  RecordingMessagePresenter messages;
  f.controller.state.BYSCANMETHOD = 2;
  f.controller.state.SADDRESS_INPUT = "10.54.0.1-10.54.3.254";
  f.probe.rangeHoldAt = 50;
  for (const bool loopRuns : {true, false}) {
    SCOPED_TRACE(loopRuns);
    const int stops = f.probe.rangeStops;
    const std::size_t held = f.probe.Probed().size() + 50;
    f.controller.Start();
    QElapsedTimer t;
    t.start();
    while (f.probe.Probed().size() < held && t.elapsed() < 5000) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (loopRuns) {
      // Rows show, and their devices are asked, while the engine still asks.
      t.restart();
      while (f.controller.lists.DisplayQ.size() < 7 && t.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      }
      EXPECT_TRUE(f.controller.Sweeping());
      EXPECT_EQ(f.controller.lists.DisplayQ.size(), 7u);
      EXPECT_EQ(f.identity.Asked().size(), 7u);
      f.controller.StopSweep();
      ASSERT_TRUE(RunUntilDone(f.controller));
    } else {
      f.controller.FileQueuedAnswers();
      EXPECT_FALSE(f.controller.Sweeping());
    }
    EXPECT_EQ(f.probe.rangeStops, stops + 1);
    EXPECT_EQ(f.controller.lists.DisplayQ.size(), 7u);  // .7 to .49
    EXPECT_TRUE(messages.shown.empty());
    const SweepController::SweepReport& report = f.controller.LastSweep();
    EXPECT_FALSE(report.Complete());
    EXPECT_EQ(report.started, 50);
    EXPECT_EQ(report.notProbed, 1022 - 50);
    EXPECT_EQ(f.view.buttons.back(), "Start Scan");
    EXPECT_TRUE(f.controller.CanStart());
  }
  EXPECT_EQ(f.view.finished, 2);

  // The workers' start loop stops as well.
  f.probe.rangeHoldAt = SIZE_MAX;
  f.controller.state.SADDRESS_INPUT = "10.54.0.1";
  f.controller.state.DWADDRESSES = 30;
  f.controller.SetStopCheck([&f] {
    if (f.controller.ThreadQ.size() == 10) f.controller.StopSweep();
    return false;
  });
  f.controller.Start();
  ASSERT_TRUE(RunUntilDone(f.controller));
  EXPECT_EQ(f.controller.LastSweep().started, 10);

  RecordingSweepView view;
  TableScanProbe probe(Devices("10.54.0.", 20));
  probe.rangeHoldAt = 30;
  {
    SweepController controller(view, probe, Lookup);
    controller.state.SADDRESS_INPUT = "10.54.0.0/22";
    controller.Start();
    EXPECT_TRUE(controller.Sweeping());
  }
  EXPECT_EQ(probe.rangeStops, 1);
  QCoreApplication::processEvents();
  EXPECT_EQ(view.finished, 0);
}

// A forged flood answering for every address of a range with several MACs
// files as many devices as a flood of one /24 can, and counts the rest.
TEST(SweepController, AFloodOverARangeFilesABoundedNumberOfDevices) {
  const Ipv4RangeList range = Range("10.56.0.0/20");  // 4,094 addresses, 5 MACs each
  std::map<std::string, std::string> forged;
  for (std::uint32_t k = 0; k < range.Count(); ++k) {
    std::string macs;
    for (int i = 0; i < 5; ++i) {
      char mac[24];
      std::snprintf(mac, sizeof mac, "%s02:FC:%02X:%02X:00:%02X", i ? " " : "", k >> 8, k & 0xFF, i);
      macs += mac;
    }
    forged[range.At(k).Text()] = macs;
  }
  Fixture f(forged);
  f.controller.state.BYSCANMETHOD = 2;
  f.controller.state.SADDRESS_INPUT = "10.56.0.0/20";
  f.controller.Start();
  ASSERT_TRUE(RunUntilDone(f.controller, 20000));
  EXPECT_EQ(f.controller.lists.FoundDeviceQ.size(), 254u * 64u);
  EXPECT_EQ(f.controller.LastSweep().macsDropped, 4094 * 5 - 254 * 64);
  EXPECT_EQ(f.controller.LastSweep().started, 4094);
}

// The free address proposed for a device follows the range swept: the
// highest address of its /24 heard silent, none while it is not known which
// addresses a stopped engine asked, and beyond the range the highest no row holds.
TEST(SweepController, ProposesAFreeAddressAfterARange) {
  Fixture f({{"10.55.1.254", "00:00:00:00:00:FE"}, {"10.55.1.253", ""}, {"10.55.0.7", "00:00:00:00:00:07"}});
  f.controller.state.BYSCANMETHOD = 2;
  f.controller.state.SADDRESS_INPUT = "10.55.0.0/23";
  f.controller.Start();
  ASSERT_TRUE(RunUntilDone(f.controller));
  EXPECT_EQ(f.controller.ProposeFreeAddress("10.55.1.5"), "10.55.1.252");
  EXPECT_EQ(f.controller.ProposeFreeAddress("10.55.0.7"), "10.55.0.254");
  EXPECT_EQ(f.controller.ProposeFreeAddress("10.55.7.9"), "10.55.7.254");

  f.probe.rangeStopAfter = 300;
  f.controller.Start();
  ASSERT_TRUE(RunUntilDone(f.controller));
  EXPECT_EQ(f.controller.ProposeFreeAddress("10.55.1.5"), "");
  EXPECT_EQ(f.controller.ProposeFreeAddress("10.55.7.9"), "10.55.7.254");
}
}  // namespace
