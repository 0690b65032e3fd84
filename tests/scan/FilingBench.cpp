// What filing a flood of forged ARP answers costs the window's thread, printed
// as figures. Run through tools/bench-filing. One device answering for every
// address of a /24 with as many MACs as a slot carries (ScanSlot::kMaxMacs) is
// the most rows one sweep can file from its own answers. The probe answers from
// a table, so nothing touches the network.

#include <time.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "scan/ScanProbe.h"
#include "scan/ScanSlot.h"
#include "scan/SweepController.h"
#include "scan/SweepView.h"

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

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::printf("filing %d forged answers (254 addresses x %d MACs)\n", 254 * ScanSlot::kMaxMacs, ScanSlot::kMaxMacs);
  Sweep("ARP sweep, pace 0", 0, false);
  Sweep("ARP sweep, pace 10 ms (the window)", 10, false);
  Sweep("the same devices again, pace 0", 0, true);
  return 0;
}
