#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/Ipv4Address.h"
#include "base/Ipv4RangeList.h"
#include "discovery/DeviceSighting.h"
#include "link/LinkAdapter.h"
#include "scan/DeviceLists.h"
#include "scan/IPv4.h"
#include "scan/ScanProbe.h"
#include "scan/ScanWorker.h"
#include "scan/SweepState.h"

class IdentityProbe;
class RangeAnswers;
class ScanProbe;
class SweepView;

// Turns the range inputs into targets, starts one worker per target 10 ms apart,
// counts the answers down and files them into the device lists. Lives on the
// window's thread and owns no thread of its own: the start loop blocks its caller
// until every worker is created, and answers arrive later as events. A range
// beyond one /24 run is handed to the probe's range engine instead, whose
// answers are brought over to this thread (RangeAnswers) and filed in slices.
class SweepController : public QObject {
 public:
  struct ThreadQEntry {
    long HTHREAD = 0;  // kept for its place; workers are detached
    int DWINSTANCE = 0;
  };
  // Starts body on a new thread; 0, or the errno of the failed creation.
  using ThreadStarter = std::function<int(std::function<void()> body)>;
  // The adapter of that system name as a sweep begins, with its IPv4
  // networks; nullopt when it cannot be read.
  using AdapterFinder = std::function<std::optional<LinkAdapter>(const std::string& name)>;
  // The hosts a discovery run sweeps by ARP on an adapter: those of its first
  // IPv4 network of prefix /24 to /30 outside 169.254/16.
  struct DiscoverySweep {
    Ipv4Address first;
    long count = 0;
  };

  // What the last sweep left undone. The view is told once per sweep (through
  // ShowError); vantrel-scan turns it into its exit status.
  struct SweepReport {
    // For a range sweep: started and answered are the addresses asked (answered
    // once its engine ended), notProbed those it never asked.
    long targets = 0;        // addresses the sweep was to probe
    long started = 0;        // workers started
    long answered = 0;       // workers whose answer has been handled
    long notProbed = 0;      // probes (or the MAC lookups after an answer) that could not be made
    int probeError = 0;      // the errno of the first of those
    int threadError = 0;     // the errno of the failed thread creation
    int pingError = 0;       // no ICMP socket: the ping sweep was refused before any worker
    std::string refusal;     // the probe could not ready the sweep (BeginSweep): refused before any worker
    std::string endProblem;  // what went wrong that the answers cannot show (EndSweep)
    // Devices heard beyond what a slot carries (ScanSlot::kMaxMacs at one
    // address), or beyond what one range sweep files (254 x 64).
    long macsDropped = 0;
    // When the first worker started and when the sweep's last answer was
    // filed (both when the sweep gave up, for one that started no worker),
    // and when the last piece of identity that told something new about an
    // address of the sweep arrived (the epoch when none did).
    std::chrono::steady_clock::time_point firstWorker{};
    std::chrono::steady_clock::time_point lastAnswer{};
    std::chrono::steady_clock::time_point lastIdentity{};
    bool Refused() const { return pingError != 0 || !refusal.empty(); }
    // Every target was probed: the list is the whole truth about the range.
    bool Complete() const {
      return !Refused() && threadError == 0 && notProbed == 0 && started == targets && endProblem.empty();
    }
  };

  SweepController(SweepView& view, ScanProbe& probe, VendorLookupFn lookup);
  // Stops taking answers and waits (a few seconds at most) for live workers
  // and for a range sweep's engine to finish.
  ~SweepController() override;

  SweepState state;
  DeviceLists lists;
  std::vector<ThreadQEntry> ThreadQ;

  const SweepReport& LastSweep() const { return report_; }
  // The texts of the sweep's failure messages: each one sentence (or two,
  // where "|" breaks it in a box) that says what happened in the person's
  // words and what to do. adapter: as the person knows it, or empty.
  static std::string NoEchoSocketText(int error);
  static std::string NotProbedText(long count, long of, int error, const std::string& adapter = {});
  static std::string NoThreadText(int error, long started, long of);
  // What a range sweep's progress tells is left, elapsed after it began with
  // asked of targets asked: the targets not asked at rate, or at the pace so
  // far when that is slower, then the engine's hearing.
  static std::chrono::milliseconds RangeTimeLeft(std::size_t asked, std::size_t targets, int rate,
                                                 std::chrono::steady_clock::duration elapsed,
                                                 std::chrono::milliseconds hearing);

  // Time between worker starts, kept against the clock: worker k starts k - 1
  // paces after the first, however long each start took. The window keeps 10 ms.
  void SetPace(int milliseconds) { paceMs_ = milliseconds; }
  void SetThreadStarter(ThreadStarter starter) { startThread_ = std::move(starter); }
  // Asked before each worker of a sweep starts (the start loop handles no
  // events); true ends the loop there, so that a program told to stop probes
  // no further. The targets not started stay unprobed, and the report says so.
  void SetStopCheck(std::function<bool()> stop) { stopCheck_ = std::move(stop); }
  // What the devices say about themselves, asked as each one is filed, and
  // the devices its ways of discovery find beyond the sweep's targets, filed
  // as answers are; nullptr (the default) asks nothing. Not owned; must
  // outlive the controller.
  void SetIdentityProbe(IdentityProbe* identity) { identity_ = identity; }
  // How a sweep reads its adapter; empty (the default): LinkAdapter::Find.
  void SetAdapterFinder(AdapterFinder finder) { findAdapter_ = std::move(finder); }
  // nullopt when the adapter has no such network: a discovery run then sends
  // no ARP sweep, and its ways of discovery run alone.
  static std::optional<DiscoverySweep> DiscoveryRange(const LinkAdapter& adapter);

  // Range inputs: a chosen adapter address proposes x.y.z.1 with 254 addresses;
  // an edited start field keeps the typed start and counts up to x.y.z.253.
  void DeriveFromAdapterAddress(const std::string& address);
  void StartAddressEdited();

  // The Start button. Refused while answers of the previous sweep are outstanding.
  // Methods 1 and 2 read state.SADDRESS_INPUT: a plain start address counts
  // state.DWADDRESSES from it (the workers); a range (Ipv4RangeList) that is
  // one /24 run goes to the workers too, anything else to the probe's range
  // engine (BeginRange), at state.RATE frames a second. A range that cannot
  // be read is refused in one line, and nothing is asked.
  // A ping sweep that could not send a single echo, or a sweep the probe could
  // not ready (ScanProbe::BeginSweep), says so and files nothing. Method 3, a
  // discovery run: an ARP sweep of the adapter's DiscoveryRange when it has
  // one, else no worker at all, with the identity probe's every way of
  // discovery (DiscoveryPlan::discover) for at least state.LISTENMS; the run
  // ends when the identity probe is done.
  void Start();
  bool CanStart() const { return !Sweeping() && !discovering_; }
  // Answers of the sweep are still to come: workers outstanding, or a range
  // sweep whose engine has not finished.
  bool Sweeping() const { return !ThreadQ.empty() || rangeRunning_; }
  // Stops the sweep where it is (the window closing, vantrel-scan told to
  // stop): a range sweep's engine stops sending at once, no further worker
  // starts; what was answered until then stays filed.
  void StopSweep();
  bool StartPingScan();
  bool StartArpScan();
  bool UpdateScanStatus();
  void HandleNotification(int code, long senderThread, int slot);
  // Files and shows the workers' answers still waiting in the event queue, for
  // a caller whose event loop will not run again (vantrel-scan, interrupted).
  // A range sweep still running is stopped (nothing it hears later could be
  // filed), and what it answered is filed once its engine has finished (a
  // second at most). On the controller's thread.
  void FileQueuedAnswers();
  void ToggleShowAll();
  // For a device found on another subnet of the cable: an address of that
  // device's /24 at which nothing answered in this sweep (whatever its range),
  // to add to the adapter
  // temporarily; empty when the /24 has none. The highest host address that
  // this sweep probed and heard nothing at, .254 downwards (gateways sit at .1
  // or answer); failing that, the highest one this sweep did not probe and no
  // row of the lists holds.
  std::string ProposeFreeAddress(const std::string& deviceAddress) const;

 protected:
  bool event(QEvent* event) override;

 private:
  bool StartLoop(ScanWorker::Method method, Octets working, long count);
  // What every sweep does to the lists and the view before its first answer.
  void BeginFiling();
  // A sweep beyond one /24 run: the probe's range engine; false when refused.
  bool StartRange(unsigned char method, const Ipv4RangeList& targets);
  // Files what the range engine told, a slice of it per turn of the event
  // loop (all of it with unbounded true); its end once every answer is filed.
  void FileRangeAnswers(bool unbounded = false);
  void FileAnswer(Ipv4Address at, std::vector<std::string> macs);
  void TellRangeProgress(bool now);
  void RangeFinished(const std::string& problem, std::size_t notAsked, int error);
  // The sweep's last answer is filed: shows it, starts the identity's budget,
  // tells in one box what went wrong (of addresses out of `of`), and Finished.
  void SweepAnswered(const std::string& problem, long of);
  // Everything a sweep's end shows once its last answer is filed (or at once,
  // for a discovery run without workers).
  void Finished();
  // The probe's EndSweep, once per sweep that BeginSweep readied; its text.
  std::string EndSweep();
  // The chosen adapter as the person knows it: its alias with its system name.
  std::string AdapterShown() const;
  void BeginIdentity(const ScanProbe::SweepPlan& plan, const Ipv4RangeList& targets, bool discover);
  void Learnt(const std::string& address, const DeviceIdentity& identity);
  // After a discovery run: the ways of discovery that could not run, or not
  // wholly, each told once in the controller's life.
  void TellDiscoveryGaps();
  void Found(const DeviceSighting& device);
  void ShowFoundCount();
  // Places what the lists filed and redraws the list when it changed: at once,
  // or once the notifications queued now are handled (one pass over the lists
  // for a burst of answers, however many).
  void ShowFiled();
  void ShowFiledSoon();

  SweepView& view_;
  ScanProbe& probe_;
  IdentityProbe* identity_ = nullptr;
  ThreadStarter startThread_;
  AdapterFinder findAdapter_;
  // A discovery run's identity probe is not done yet: Start waits for it.
  bool discovering_ = false;
  std::set<std::string> gapsTold_;
  std::function<bool()> stopCheck_;
  int paceMs_ = 10;
  long threadNumber_;
  SweepReport report_;
  bool sweepOpen_ = false;  // BeginSweep readied the probe; EndSweep is still owed
  // What the last sweep learnt of its targets, by their index in it (a bit
  // each: 8 KiB apiece for a /16).
  Ipv4RangeList swept_;
  std::vector<bool> targeted_, silent_, answered_;
  // The range sweep running: its engine's answers on their way over.
  std::unique_ptr<RangeAnswers> range_;
  bool rangeRunning_ = false;
  int rangeRate_ = 500;
  std::chrono::milliseconds rangeWait_{400};  // the engine's hearing after its last question
  std::size_t rangeAsked_ = 0;
  std::size_t rangeFiled_ = 0;  // (address, MAC) pairs filed from the engine's answers
  std::chrono::steady_clock::time_point progressTold_{};
  QTimer rangeShow_;  // places and shows what was filed, kShowEvery after the first answer not shown
  // StopSweep was asked during this sweep.
  bool stopRequested_ = false;
  // What this sweep learnt of each address of its targets, kept for a device
  // that tells of itself (a WS-Discovery answer) before its own answer is
  // filed: its rows take it as they are filed.
  Ipv4RangeList identityTargets_;
  std::map<std::string, DeviceIdentity> identities_;
  // The addresses of devices found beyond the sweep's targets: what is
  // learnt of them is kept as of the sweep's own.
  std::set<std::string> found_;
  // The MACs of devices found without an IPv4 address: bounded as found_ is.
  std::set<std::string> foundMacs_;
  // Found while the identity began, before the lists started the sweep.
  std::vector<DeviceSighting> foundEarly_;
  bool beginningIdentity_ = false;
  bool showPosted_ = false;  // ShowFiledSoon's event is queued
  bool redrawOwed_ = false;  // an identity changed rows shown since the last redraw
};
