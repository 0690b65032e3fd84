// What filing a flood of forged ARP answers costs the window's thread, printed
// as figures. Run through tools/bench-filing. One device answering for every
// address of a /24 with as many MACs as a slot carries (ScanSlot::kMaxMacs) is
// the most rows one sweep can file from its own answers. The probe answers from
// a table, so nothing touches the network.
//
// Then a range sweep's 5,000 answers, handed over by an engine thread in
// bursts, with the identity asked about each (a DiscoveryRun over scripted
// ways of discovery): the largest gap between two turns of the event loop
// while they are filed, which the window's paint and input would wait for.

#include <time.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "discovery/DiscoveryRun.h"
#include "scan/ScanProbe.h"
#include "scan/ScanSlot.h"
#include "scan/SweepController.h"
#include "scan/SweepView.h"
#include "support/ScriptedDiscoveryMethod.h"

namespace {
// Every target answers with kMaxMacs made-up MACs of its own.
class ForgingProbe : public ScanProbe {
 public:
  bool Ping(const char* target, MacList& macs, int& error) override { return Arp(target, macs, error); }
  bool Arp(const char* target, MacList& macs, int& /*error*/) override {
    const std::string address(target);
    const int host = std::stoi(address.substr(address.rfind('.') + 1));
    for (int i = 0; i < ScanSlot::kMaxMacs; ++i) {
      char mac[18];
      std::snprintf(mac, sizeof mac, "02:FA:00:00:%02X:%02X", host, i);
      macs.emplace_back(mac);
    }
    return true;
  }
};

// A range engine that answers every 13th target of a /16 (5,041 answers), in
// bursts of `burst` answers handed over at once, `apart` between bursts.
class BurstingProbe : public ScanProbe {
 public:
  BurstingProbe(std::size_t burst, std::chrono::milliseconds apart) : burst_(burst), apart_(apart) {}
  ~BurstingProbe() override {
    if (engine_.joinable()) engine_.join();
  }
  bool Ping(const char*, MacList&, int&) override { return false; }
  bool Arp(const char*, MacList&, int&) override { return false; }
  std::string BeginRange(const RangePlan& plan, RangeSink& sink) override {
    engine_ = std::thread([this, plan, &sink] {
      const std::uint32_t count = plan.targets.Count();
      std::size_t inBurst = 0;
      for (std::uint32_t k = 0; k < count; k += 13) {
        char mac[18];
        std::snprintf(mac, sizeof mac, "02:FB:00:%02X:%02X:%02X", (k >> 16) & 0xFF, (k >> 8) & 0xFF, k & 0xFF);
        sink.Answered(plan.targets.At(k), {mac});
        ++answers;
        if (++inBurst == burst_) {
          inBurst = 0;
          sink.Asked(k + 1);
          std::this_thread::sleep_for(apart_);
        }
      }
      sink.Asked(count);
      sink.Finished({}, 0, 0);
    });
    return {};
  }
  std::atomic<std::size_t> answers{0};

 private:
  std::size_t burst_;
  std::chrono::milliseconds apart_;
  std::thread engine_;
};

class CountingView : public SweepView {
 public:
  void SetStartButton(const std::string&, StartIcon) override {}
  void SetStartEnabled(bool) override {}
  void SetShowAllLabel(const std::string&) override {}
  void SetBusyCursor(bool) override {}
  void SetTimer(bool) override {}
  void ResetBrowserPane() override {}
  void DisplayChanged() override { ++redraws; }
  void OpenNewDevices() override {}
  void ShowError(const std::string& text) override { std::fprintf(stderr, "error: %s\n", text.c_str()); }
  int redraws = 0;
};

double ThreadCpuSeconds() {
  timespec now{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) return 0;
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void Sweep(const char* name, int paceMs, bool findNewDevices) {
  ForgingProbe probe;
  CountingView view;
  SweepController controller(view, probe, nullptr);
  controller.SetPace(paceMs);
  controller.state.BYSCANMETHOD = 2;
  controller.state.SADDRESS_INPUT = "10.99.0.1";
  controller.state.DWADDRESSES = 254;
  if (findNewDevices) {
    // A first sweep fills the lists; the one timed finds every device again.
    controller.Start();
    while (!controller.ThreadQ.empty()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    controller.state.BYFINDNEWDEVICES = 1;
  }
  view.redraws = 0;
  QElapsedTimer wall;
  const double cpu = ThreadCpuSeconds();
  wall.start();
  controller.Start();
  while (!controller.ThreadQ.empty()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  const double seconds = static_cast<double>(wall.nsecsElapsed()) / 1e9;
  std::printf("%-34s rows %6zu  redraws %4d  wall %7.2f s  window thread cpu %7.2f s\n", name,
              controller.lists.FoundDeviceQ.size(), view.redraws, seconds, ThreadCpuSeconds() - cpu);
  std::fflush(stdout);
}
}  // namespace

void RangeSweep(const char* name, std::size_t burst, std::chrono::milliseconds apart) {
  BurstingProbe probe(burst, apart);
  CountingView view;
  std::vector<std::unique_ptr<DiscoveryMethod>> methods;
  methods.push_back(std::make_unique<ScriptedDiscoveryMethod>("first"));
  methods.push_back(std::make_unique<ScriptedDiscoveryMethod>("second"));
  DiscoveryRun identity(std::move(methods));
  SweepController controller(view, probe, nullptr);
  controller.SetIdentityProbe(&identity);
  controller.state.BYSCANMETHOD = 2;
  // Its networks are read as a real sweep's are: an ARP sweep's identity asks
  // whether each address is on the adapter's networks.
  controller.state.SADAPTER_INTERFACE = "lo";
  controller.state.SADDRESS_INPUT = "10.98.0.0/16";
  // The largest gap between two turns of the event loop while the sweep runs.
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  QElapsedTimer sinceTick;
  qint64 largestGap = 0;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    largestGap = std::max(largestGap, sinceTick.nsecsElapsed());
    sinceTick.restart();
  });
  QElapsedTimer wall;
  const double cpu = ThreadCpuSeconds();
  wall.start();
  controller.Start();
  sinceTick.start();
  tick.start(1);
  while (controller.Sweeping()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  tick.stop();
  const double seconds = static_cast<double>(wall.nsecsElapsed()) / 1e9;
  std::printf("%-34s rows %6zu  redraws %4d  wall %7.2f s  window thread cpu %5.2f s  largest loop gap %6.1f ms\n",
              name, controller.lists.FoundDeviceQ.size(), view.redraws, seconds, ThreadCpuSeconds() - cpu,
              static_cast<double>(largestGap) / 1e6);
  std::fflush(stdout);
  controller.SetIdentityProbe(nullptr);
}

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::printf("filing %d forged answers (254 addresses x %d MACs)\n", 254 * ScanSlot::kMaxMacs, ScanSlot::kMaxMacs);
  Sweep("ARP sweep, pace 0", 0, false);
  Sweep("ARP sweep, pace 10 ms (the window)", 10, false);
  Sweep("the same devices again, pace 0", 0, true);
  std::printf("filing a range sweep's 5,041 answers (a /16, every 13th address), identity asked of each\n");
  RangeSweep("bursts of 500, 100 ms apart", 500, std::chrono::milliseconds(100));
  RangeSweep("bursts of 1,000, 50 ms apart", 1000, std::chrono::milliseconds(50));
  RangeSweep("all 5,041 in one burst", 100000, std::chrono::milliseconds(0));
  return 0;
}
