#include "scan/SweepController.h"

#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <array>
#include <bitset>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include "discovery/IdentityProbe.h"
#include "link/FramePacer.h"
#include "scan/IPv4.h"
#include "scan/RangeAnswers.h"
#include "scan/ScanNotificationEvent.h"
#include "scan/ScanNotifier.h"
#include "scan/ScanProbe.h"
#include "scan/ScanSlotTable.h"
#include "scan/SweepView.h"
#include "toolkit/kwTools.h"

namespace {
// Devices of one sweep that discovery may add beyond its targets: rows a
// flood of forged answers can cost at most.
constexpr std::size_t kMaxFound = 1024;
// Long enough for the slowest probe once abandoned: the echo timeout, or a
// neighbour look-up between two of its one-second netlink questions.
constexpr std::chrono::seconds kWorkerDrain{5};

// Shows what a batch of answers filed: posted behind the notifications
// already queued, so that a burst of them is shown once.
QEvent::Type ShowFiledEventType() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

std::string Reason(int error) { return std::error_code(error, std::generic_category()).message(); }

int StartDetached(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
    return 0;
  } catch (const std::system_error& e) {
    return e.code().value();
  }
}

// This computer ran out of descriptors.
bool OutOfFiles(int error) { return error == EMFILE || error == ENFILE; }

// How long the range engines hear the last target after asking it: ARP's
// hearing, and ping's (its echo timeout).
constexpr std::chrono::milliseconds kRangeWait{400};
constexpr std::chrono::milliseconds kPingRangeWait{1000};
constexpr std::chrono::seconds kPaceKnownAfter{2};
// A range sweep's answers are filed in slices of at most this long, so that
// the event loop (the window's paint, its input) has its turn in between
// however many answers arrive at once; taken kRangeTake at a time.
constexpr std::chrono::milliseconds kFilingSlice{20};
constexpr std::size_t kRangeTake = 64;
// While answers keep coming, the list is placed and redrawn at most this
// often: one pass over thousands of rows per slice would be most of the slice.
constexpr std::chrono::milliseconds kShowEvery{100};
// The progress and the "Wait: " count, at most this often.
constexpr std::chrono::milliseconds kProgressEvery{250};
// Devices one range sweep files from its answers: as many as a forged flood
// of one /24 can (254 addresses, 64 MACs each), so that a flood answering for
// a whole /16 costs the lists bounded memory. A camera VLAN holds far fewer.
constexpr std::size_t kMaxRangeDevices = 254 * 64;
// An interrupted vantrel-scan waits this long at most for the answers a
// stopped range engine still hands over with its end.
constexpr std::chrono::seconds kRangeStopWait{1};

// The addresses a worker sweep asks: count from first, wrapping from .255 to
// .0 inside first's /24.
Ipv4RangeList WorkerTargets(Octets first, long count) {
  if (count <= 0) return {};
  const Ipv4Address start = Ipv4Address::FromOctets(first);
  const long toEnd = 256 - first[3];
  if (count <= toEnd) return Ipv4RangeList::Run(start, static_cast<std::uint32_t>(count));
  Octets block = first;
  block[3] = 0;
  const Ipv4RangeList head = Ipv4RangeList::Run(start, static_cast<std::uint32_t>(toEnd));
  const Ipv4RangeList tail =
      Ipv4RangeList::Run(Ipv4Address::FromOctets(block), static_cast<std::uint32_t>(count - toEnd));
  std::string error;
  return Ipv4RangeList::Parse(head.Text() + "," + tail.Text(), error).value_or(head);
}
}  // namespace

SweepController::SweepController(SweepView& view, ScanProbe& probe, VendorLookupFn lookup)
    : lists(std::move(lookup)),
      view_(view),
      probe_(probe),
      startThread_(StartDetached),
      threadNumber_(static_cast<long>(::gettid())) {
  ScanNotifier::Instance().SetReceiver(this);
  rangeShow_.setSingleShot(true);
  connect(&rangeShow_, &QTimer::timeout, this, [this] { ShowFiled(); });
}

SweepController::~SweepController() {
  ScanNotifier::Instance().SetReceiver(nullptr);
  if (identity_) identity_->Abandon();
  if (rangeRunning_) {
    range_->Silence();
    probe_.StopRange();
    // The probe calls the sink until its Finished: one that does not come in
    // time belongs to a program that is ending, and the sink stays for it, as
    // does the engine (EndSweep would wait for it).
    if (!range_->WaitEnded(kWorkerDrain)) {
      static_cast<void>(range_.release());
      sweepOpen_ = false;
    }
  }
  probe_.Abandon(true);
  // Workers still out when the drain ends belong to a program that is ending:
  // they stay abandoned, and what they may still be using stays readied.
  if (ScanNotifier::Instance().WaitForWorkers(kWorkerDrain)) {
    probe_.Abandon(false);
    EndSweep();
  }
}

void SweepController::DeriveFromAdapterAddress(const std::string& address) {
  state.SADAPTER_ADDRESS = address;
  Octets start = IPv4::ParseIPv4(address);
  start[3] = 1;
  state.SADDRESS_INPUT = IPv4::FormatIPv4(start);
  state.DWADDRESSES = 255 - start[3];
}

void SweepController::StartAddressEdited() { state.DWADDRESSES = 254 - IPv4::ParseIPv4(state.SADDRESS_INPUT)[3]; }

std::string SweepController::NoEchoSocketText(int error) {
  std::string text = "Ping cannot send a single echo: no ICMP socket could be opened (" + Reason(error) + ").";
  if (error == EACCES || error == EPERM) {
    text +=
        "|Run Vantrel elevated, open net.ipv4.ping_group_range to one of your groups (for example "
        "sysctl -w net.ipv4.ping_group_range=\"0 2147483647\"), or use the ARP scan method.";
  } else if (OutOfFiles(error)) {
    text += "|Close other programs or raise the limit on open files (ulimit -n), then scan again.";
  } else {
    text += "|Scan again, or use the ARP scan method.";
  }
  return text;
}

std::string SweepController::NotProbedText(long count, long of, int error, const std::string& adapter) {
  const std::string addresses =
      std::to_string(count) + " of " + std::to_string(of) + " addresses could not be probed because ";
  switch (error) {
    case ENETUNREACH:
    case ENETDOWN:
    case EADDRNOTAVAIL:
    case ENODEV:
    case ENXIO:
      if (adapter.empty()) {
        return addresses +
               "no route led to them (an adapter down, unplugged or without its address): check the adapter's "
               "cable and address, then scan again.";
      }
      return addresses + adapter + " lost its link or its address (or no route led to them): check its cable and " +
             "address, then scan again.";
    case EMFILE:
    case ENFILE:
      return addresses +
             "this computer ran out of open files: close other programs or raise the limit on open files (ulimit "
             "-n), then scan again.";
    case ENOBUFS:
    case ENOMEM:
      return addresses + "this computer ran short of memory for the network: wait a moment, then scan again.";
    case EPIPE:
    case ETIMEDOUT:
      // The ARP helper stopped: what it said, with what to do, comes first.
      return addresses + "the ARP helper did not ask them.";
    default:
      return std::to_string(count) + " of " + std::to_string(of) + " addresses could not be probed (" + Reason(error) +
             "), so devices there may be missing from the list: scan again.";
  }
}

std::string SweepController::NoThreadText(int error, long started, long of) {
  return "No thread could be started for the next address (" + Reason(error) + "), so the sweep stopped after " +
         std::to_string(started) + " of " + std::to_string(of) +
         " addresses: close other programs or raise the limit on processes (ulimit -u), then scan again.";
}

std::optional<SweepController::DiscoverySweep> SweepController::DiscoveryRange(const LinkAdapter& adapter) {
  for (const LinkAdapter::Network& n : adapter.networks) {
    if (n.prefix < 24 || n.prefix > 30 || (n.address.Octet(0) == 169 && n.address.Octet(1) == 254)) continue;
    const std::uint32_t mask = Ipv4Address::Mask(n.prefix).HostOrder();
    const std::uint32_t network = n.address.HostOrder() & mask;
    return DiscoverySweep{Ipv4Address::FromHostOrder(network + 1), static_cast<long>(~mask) - 1};
  }
  return std::nullopt;
}

void SweepController::Start() {
  if (!CanStart()) return;
  report_ = SweepReport{};
  stopRequested_ = false;
  view_.SetStartButton("Please Wait ..", SweepView::StartIcon::None);
  view_.SetStartEnabled(false);
  const unsigned char method = state.BYSCANMETHOD;
  if (method < 1 || method > 3) {
    view_.SetStartEnabled(true);
    return;
  }
  const bool discover = method == 3;
  // A range as typed is read before anything is asked: a typing error sweeps nothing.
  std::optional<Ipv4RangeList> range;
  if (!discover && Ipv4RangeList::LooksLikeRange(state.SADDRESS_INPUT)) {
    std::string error;
    range = Ipv4RangeList::Parse(state.SADDRESS_INPUT, error);
    if (!range) {
      report_.refusal = "The range cannot be swept: " + error + ".";
      view_.ShowError(report_.refusal);
      UpdateScanStatus();
      return;
    }
  }
  if (method == 1) {
    report_.pingError = probe_.PingAvailability();
    if (report_.pingError != 0) {
      view_.ShowError(NoEchoSocketText(report_.pingError));
      UpdateScanStatus();
      return;
    }
  }
  std::optional<LinkAdapter> adapter;
  if (!state.SADAPTER_INTERFACE.empty()) {
    std::string error;
    adapter =
        findAdapter_ ? findAdapter_(state.SADAPTER_INTERFACE) : LinkAdapter::Find(state.SADAPTER_INTERFACE, error);
  }
  lists.SetAdapter(adapter);
  Octets first = IPv4::ParseIPv4(state.SADDRESS_INPUT);
  long count = std::clamp<long>(state.DWADDRESSES, 0, ScanSlotTable::kSlots);
  if (range) {
    // One /24 run keeps the workers and their pace; anything larger goes to the range engine.
    const std::optional<Ipv4RangeList::Span> run = range->SingleBlockRun();
    if (!run) {
      StartRange(method, *range);
      return;
    }
    first = run->first.Octets();
    count = run->Count();
  }
  if (discover) {
    const std::optional<DiscoverySweep> range = adapter ? DiscoveryRange(*adapter) : std::nullopt;
    first = range ? range->first.Octets() : Octets{};
    count = range ? std::min<long>(range->count, ScanSlotTable::kSlots) : 0;
  }
  ScanProbe::SweepPlan plan;
  plan.method = discover ? 2 : method;
  plan.adapter = state.SADAPTER_INTERFACE;
  plan.first = count > 0 || !discover ? IPv4::FormatIPv4(first) : std::string();
  plan.count = count;
  plan.paceMs = paceMs_;
  // A discovery run without a network of its own sends no ARP sweep: nothing
  // to ready.
  if (!discover || count > 0) {
    report_.refusal = probe_.BeginSweep(plan);
    if (!report_.refusal.empty()) {
      view_.ShowError(report_.refusal);
      UpdateScanStatus();
      return;
    }
    sweepOpen_ = true;
  }
  discovering_ = discover && identity_ != nullptr;
  BeginIdentity(plan, WorkerTargets(first, count), discover);
  StartLoop(method == 1 ? ScanWorker::Method::Ping : ScanWorker::Method::Arp, first, count);
  if (ThreadQ.empty()) {
    report_.firstWorker = report_.lastAnswer = std::chrono::steady_clock::now();
    if (identity_) identity_->SweepAnswered();
    // A sweep that started no worker gets no answer to end it or re-enable the button.
    const std::string problem = EndSweep();
    if (!problem.empty()) view_.ShowError(problem);
    if (discover) {
      // Nothing to sweep is no failure: the run goes on by its ways of discovery.
      ShowFiled();
      UpdateScanStatus();
      Finished();
    } else {
      view_.SetStartEnabled(true);
    }
  }
}

void SweepController::StopSweep() {
  stopRequested_ = true;
  if (rangeRunning_) probe_.StopRange();
}

bool SweepController::StartRange(unsigned char method, const Ipv4RangeList& targets) {
  auto answers = std::make_unique<RangeAnswers>([this] { FileRangeAnswers(); });
  ScanProbe::RangePlan plan;
  plan.method = method;
  plan.adapter = state.SADAPTER_INTERFACE;
  plan.targets = targets;
  plan.rate = std::clamp(state.RATE, FramePacer::kMinRate, FramePacer::kMaxRate);
  report_.refusal = answers->Usable() ? probe_.BeginRange(plan, *answers)
                                      : "This computer cannot start a range sweep now (no event descriptor could be "
                                        "had): close other programs, then scan again.";
  if (!report_.refusal.empty()) {
    view_.ShowError(report_.refusal);
    UpdateScanStatus();
    return false;
  }
  // The last sweep's hand-over has ended, but this may run inside its call.
  if (range_) range_.release()->deleteLater();
  range_ = std::move(answers);
  rangeRunning_ = true;
  // The probe keeps the engine (its socket, its thread) until EndSweep, which
  // the sweep's end owes it as a worker sweep's does.
  sweepOpen_ = true;
  rangeRate_ = plan.rate;
  rangeWait_ = method == 1 ? kPingRangeWait : kRangeWait;
  rangeAsked_ = 0;
  rangeFiled_ = 0;
  report_.targets = static_cast<long>(targets.Count());
  report_.firstWorker = std::chrono::steady_clock::now();
  swept_ = targets;
  // Every target is being asked; which ones were silent is known once the engine is done.
  targeted_.assign(targets.Count(), true);
  silent_.assign(targets.Count(), false);
  answered_.assign(targets.Count(), false);
  ScanProbe::SweepPlan sweep;
  sweep.method = method;
  sweep.adapter = state.SADAPTER_INTERFACE;
  // The ways of discovery send from the adapter's address on the network of
  // the first target, not from whichever address the adapter lists first.
  sweep.first = targets.At(0).Text();
  sweep.paceMs = 0;
  BeginIdentity(sweep, targets, false);
  BeginFiling();
  TellRangeProgress(true);
  return true;
}

void SweepController::FileRangeAnswers(bool unbounded) {
  if (!rangeRunning_) return;
  const auto start = std::chrono::steady_clock::now();
  bool filed = false;
  for (;;) {
    RangeAnswers::Batch batch = range_->Take(unbounded ? SIZE_MAX : kRangeTake);
    rangeAsked_ = std::max(rangeAsked_, batch.asked);
    for (RangeAnswers::Answer& answer : batch.answers) {
      FileAnswer(answer.address, std::move(answer.macs));
      filed = true;
    }
    if (batch.end) {
      RangeFinished(batch.end->problem, batch.end->notAsked, batch.end->error);
      return;
    }
    if (batch.answers.size() < kRangeTake || unbounded) break;
    // The rest on the loop's next turn (Take asked for it).
    if (std::chrono::steady_clock::now() - start >= kFilingSlice) break;
  }
  report_.started = static_cast<long>(std::min<std::size_t>(rangeAsked_, static_cast<std::size_t>(report_.targets)));
  if (filed && !rangeShow_.isActive()) rangeShow_.start(kShowEvery);
  TellRangeProgress(false);
}

void SweepController::FileAnswer(Ipv4Address at, std::vector<std::string> macs) {
  // The engine answers for its targets only; anything else is no answer of this sweep.
  const std::optional<std::uint32_t> index = swept_.IndexOf(at);
  if (!index) return;
  const std::string address = at.Text();
  // A ping answer without a MAC (beyond a router): one row keyed by its address.
  if (macs.empty()) macs.emplace_back();
  const std::size_t room = kMaxRangeDevices - std::min(rangeFiled_, kMaxRangeDevices);
  if (macs.size() > room) {
    report_.macsDropped += static_cast<long>(macs.size() - room);
    macs.resize(room);
  }
  rangeFiled_ += macs.size();
  for (const std::string& mac : macs) lists.File(address, mac, state.BYFINDNEWDEVICES == 1);
  const bool first = !answered_[*index];
  answered_[*index] = true;
  if (macs.empty()) return;
  const auto known = identities_.find(address);
  if (known != identities_.end() && lists.SetIdentity(address, known->second)) redrawOwed_ = true;
  // Asked as it is filed, so that its row fills in while the sweep goes on.
  if (first && identity_) identity_->Ask(address);
}

void SweepController::TellRangeProgress(bool now) {
  if (!rangeRunning_) return;
  const auto at = std::chrono::steady_clock::now();
  if (!now && at - progressTold_ < kProgressEvery) return;
  progressTold_ = at;
  const auto targets = static_cast<std::size_t>(report_.targets);
  const std::size_t asked = std::min(rangeAsked_, targets);
  SweepView::Progress progress;
  progress.asked = asked;
  progress.targets = targets;
  progress.left = RangeTimeLeft(asked, targets, rangeRate_, at - report_.firstWorker, rangeWait_);
  view_.SetProgress(progress);
  UpdateScanStatus();
}

std::chrono::milliseconds SweepController::RangeTimeLeft(std::size_t asked, std::size_t targets, int rate,
                                                         std::chrono::steady_clock::duration elapsed,
                                                         std::chrono::milliseconds hearing) {
  const std::size_t left = targets - std::min(asked, targets);
  std::chrono::steady_clock::duration sending = FramePacer::Span(left, rate);
  // The rate is the engine's best; a ping sweep of the adapter's own network
  // asks a quarter of it (each echo is charged the ARP requests the kernel
  // sends for it), so the pace so far counts when it is slower, once it is
  // more than the engine's start (a helper process, its socket).
  if (asked > 0 && elapsed >= kPaceKnownAfter) {
    const auto rep = [](std::size_t n) { return static_cast<std::chrono::steady_clock::rep>(n); };
    sending = std::max(sending, elapsed * rep(left) / rep(asked));
  }
  return std::chrono::ceil<std::chrono::milliseconds>(sending) + hearing;
}

void SweepController::RangeFinished(const std::string& problem, std::size_t notAsked, int error) {
  rangeShow_.stop();
  rangeRunning_ = false;
  const long targets = report_.targets;
  const long unasked = static_cast<long>(std::min(notAsked, static_cast<std::size_t>(targets)));
  report_.started = report_.answered = targets - unasked;
  report_.notProbed = unasked;
  if (unasked > 0) report_.probeError = error != 0 ? error : stopRequested_ ? 0 : EIO;
  report_.endProblem = problem;
  // With every target asked, each that did not answer was heard silent.
  if (unasked == 0) {
    for (std::size_t k = 0; k < silent_.size(); ++k) silent_[k] = !answered_[k];
  }
  SweepView::Progress progress;
  progress.asked = static_cast<std::size_t>(targets - unasked);
  progress.targets = static_cast<std::size_t>(targets);
  view_.SetProgress(progress);
  UpdateScanStatus();
  // Stopped on purpose: what was not asked is no failure to tell.
  SweepAnswered(problem, stopRequested_ ? 0 : targets);
}

void SweepController::SweepAnswered(const std::string& problem, long of) {
  // The sweep's last answer: everything filed is shown before it is told finished.
  ShowFiled();
  report_.lastAnswer = std::chrono::steady_clock::now();
  // The identity's budget runs from the last answer, whatever boxes follow.
  if (identity_) identity_->SweepAnswered();
  // One box for everything the sweep left undone: what went wrong at the
  // probe's end first, as it is often why the addresses could not be probed.
  std::string message = EndSweep();
  if (!problem.empty()) message += (message.empty() ? "" : "|") + problem;
  if (report_.notProbed > 0 && of > 0) {
    message += (message.empty() ? "" : "|") + NotProbedText(report_.notProbed, of, report_.probeError, AdapterShown());
  }
  if (!message.empty()) view_.ShowError(message);
  Finished();
}

bool SweepController::StartPingScan() {
  return StartLoop(ScanWorker::Method::Ping, IPv4::ParseIPv4(state.SADDRESS_INPUT), state.DWADDRESSES);
}

bool SweepController::StartArpScan() {
  return StartLoop(ScanWorker::Method::Arp, IPv4::ParseIPv4(state.SADDRESS_INPUT), state.DWADDRESSES);
}

void SweepController::BeginFiling() {
  view_.ResetBrowserPane();
  lists.StartSweep(state.BYFINDNEWDEVICES == 1);
  for (const DeviceSighting& device : std::exchange(foundEarly_, {})) Found(device);
  view_.DisplayChanged();
}

bool SweepController::StartLoop(ScanWorker::Method method, Octets working, long addresses) {
  BeginFiling();
  view_.SetBusyCursor(true);

  const kwTools tools;
  const long count = std::min<long>(addresses, ScanSlotTable::kSlots);
  report_.targets = std::max<long>(count, 0);
  swept_ = WorkerTargets(working, count);
  targeted_.assign(swept_.Count(), false);
  silent_.assign(swept_.Count(), false);
  answered_.assign(swept_.Count(), false);
  ScanNotifier& notifier = ScanNotifier::Instance();
  // Worker k starts (k - 1) paces after the first, however long each start took.
  const auto first = std::chrono::steady_clock::now();
  for (int k = 1; k <= count; ++k) {
    if ((stopCheck_ && stopCheck_()) || stopRequested_) break;
    ScanSlot& slot = ScanSlotTable::Slot(k);
    std::memset(&slot, 0, sizeof slot);
    slot.DWINSTANCE = k;
    slot.DWPARENTTHREAD = static_cast<std::int32_t>(threadNumber_);
    const std::string target = IPv4::FormatIPv4(working);
    std::memcpy(slot.SZTARGETIPV4, target.c_str(), target.size() + 1);

    notifier.WorkerStarting();
    ScanSlot* shared = &slot;
    ScanProbe& probe = probe_;
    const int error = startThread_([shared, method, &probe] { ScanWorker::Run(shared, method, probe); });
    if (error != 0) {
      report_.threadError = error;
      notifier.WorkerNotStarted();
      view_.SetBusyCursor(false);
      view_.ShowError(NoThreadText(error, report_.started, report_.targets));
      return false;
    }
    if (++report_.started == 1) report_.firstWorker = std::chrono::steady_clock::now();
    if (const auto index = swept_.IndexOf(Ipv4Address::FromOctets(working))) targeted_[*index] = true;
    ThreadQ.push_back({0, k});
    view_.SetStartButton("Wait: " + std::to_string(ThreadQ.size()), SweepView::StartIcon::None);
    if (k < count && paceMs_ > 0) {
      const auto due = first + std::chrono::milliseconds(static_cast<long long>(paceMs_) * k);
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
      if (left.count() > 0) tools.Wait(static_cast<int>(left.count()), true);
    }
    ++working[3];  // wraps from .255 to .0 inside the same /24
  }
  view_.SetBusyCursor(false);
  return false;
}

void SweepController::ShowFoundCount() {
  const std::size_t found = lists.Count();
  view_.SetShowAllLabel(found ? "Show All " + std::to_string(found) + " Devices" : "Show All Devices");
}

bool SweepController::UpdateScanStatus() {
  ShowFoundCount();
  if (!ThreadQ.empty() || rangeRunning_) {
    // A range sweep's count: the addresses not asked yet.
    const std::size_t waiting = rangeRunning_ ? static_cast<std::size_t>(report_.targets) -
                                                    std::min(rangeAsked_, static_cast<std::size_t>(report_.targets))
                                              : ThreadQ.size();
    view_.SetStartButton("Wait: " + std::to_string(waiting), SweepView::StartIcon::Info);
    view_.SetTimer(false);
  } else if (discovering_) {
    // The sweep has answered; the ways of discovery are still listening.
    view_.SetStartButton("Listening ..", SweepView::StartIcon::Info);
    view_.SetTimer(false);
  } else {
    view_.SetStartButton("Start Scan", SweepView::StartIcon::Play);
    view_.SetTimer(true);
    view_.SetStartEnabled(true);
  }
  return false;
}

void SweepController::HandleNotification(int code, long /*senderThread*/, int k) {
  if (code != ScanNotifier::kSweepAnswer || k < 1 || k > ScanSlotTable::kSlots) return;
  const auto entry =
      std::find_if(ThreadQ.begin(), ThreadQ.end(), [k](const ThreadQEntry& e) { return e.DWINSTANCE == k; });
  if (entry != ThreadQ.end()) ThreadQ.erase(entry);

  // The slot is read as the worker wrote it: one whole-record copy.
  ScanSlot slot;
  std::memcpy(&slot, &ScanSlotTable::Slot(k), sizeof slot);
  const std::uint8_t result = slot.BYRESULT;
  const std::string address(slot.SZTARGETIPV4, strnlen(slot.SZTARGETIPV4, sizeof slot.SZTARGETIPV4));
  std::vector<std::string> macs;
  ++report_.answered;
  if (result == ScanSlot::kNotProbed || result == ScanSlot::kFoundNoLookup) {
    int error = 0;
    std::from_chars(slot.SZMACADDRESS, slot.SZMACADDRESS + strnlen(slot.SZMACADDRESS, sizeof slot.SZMACADDRESS), error);
    ++report_.notProbed;
    if (report_.probeError == 0) report_.probeError = error > 0 ? error : EIO;
  } else if (result == ScanSlot::kFound) {
    const int carried = std::min<int>(slot.BYMACCOUNT, ScanSlot::kMaxMacs);
    for (int i = 0; i < carried; ++i) {
      const std::span<char> field = slot.MacField(i);
      macs.emplace_back(field.data(), strnlen(field.data(), field.size()));
    }
    report_.macsDropped += slot.WMACSDROPPED;
  }
  if (result == ScanSlot::kFound || result == ScanSlot::kFoundNoLookup) {
    // Answered without a MAC (beyond a router, or the look-up failed): one row keyed by its address.
    if (macs.empty()) macs.emplace_back();
    for (const std::string& mac : macs) {
      lists.File(address, mac, state.BYFINDNEWDEVICES == 1);
      // A discovery run says which ways heard each device, its own ARP sweep among them.
      if (state.BYSCANMETHOD == 3 && !mac.empty()) {
        DeviceIdentity heard;
        heard.AddMethod("ARP");
        if (lists.MergeIdentity(address, mac, heard)) redrawOwed_ = true;
      }
    }
    const auto known = identities_.find(address);
    if (known != identities_.end() && lists.SetIdentity(address, known->second)) redrawOwed_ = true;
    ShowFiledSoon();
    if (identity_) identity_->Ask(address);
  }
  if (const std::optional<Ipv4Address> target = Ipv4Address::Parse(address)) {
    if (const std::optional<std::uint32_t> index = swept_.IndexOf(*target)) {
      if (result == ScanSlot::kNoAnswer) silent_[*index] = true;
      else if (result != ScanSlot::kNotProbed) answered_[*index] = true;
    }
  }
  UpdateScanStatus();
  if (ThreadQ.empty()) SweepAnswered({}, report_.started);
}

void SweepController::Finished() {
  view_.SweepFinished();
  if (state.BYFINDNEWDEVICES == 1 && !lists.NewDeviceQ.empty()) view_.OpenNewDevices();
}

void SweepController::BeginIdentity(const ScanProbe::SweepPlan& sweep, const Ipv4RangeList& targets, bool discover) {
  identities_.clear();
  found_.clear();
  foundMacs_.clear();
  foundEarly_.clear();
  if (!identity_) return;
  DiscoveryPlan plan;
  plan.adapter = sweep.adapter;
  plan.first = sweep.first;
  plan.count = sweep.count;
  plan.targets = targets;
  // A discovery run hears devices on the cable whether it sweeps or not.
  plan.arpSweep = sweep.method == 2 || discover;
  plan.discover = discover;
  plan.listenMs = state.LISTENMS;
  identityTargets_ = targets;
  // The lists still hold the previous sweep's rows as this one's until the
  // start loop begins: whatever is told meanwhile waits for the rows to be filed.
  beginningIdentity_ = true;
  IdentityProbe::Events events;
  events.learnt = [this](const std::string& address, const DeviceIdentity& identity) { Learnt(address, identity); };
  events.done = [this] {
    if (discovering_) {
      discovering_ = false;
      UpdateScanStatus();
    }
    if (state.BYSCANMETHOD == 3) TellDiscoveryGaps();
    view_.IdentityFinished();
  };
  events.found = [this](const DeviceSighting& device) { Found(device); };
  identity_->BeginSweep(plan, std::move(events));
  beginningIdentity_ = false;
}

void SweepController::TellDiscoveryGaps() {
  // Once per window: the same gap on every run would be a nagging box.
  std::string text;
  for (const std::string& line : identity_->Unavailable()) {
    if (!gapsTold_.insert(line).second) continue;
    text += (text.empty() ? "" : "|") + line;
  }
  if (!text.empty()) view_.ShowError("Devices that only these ways find may be missing from the list:|" + text);
}

void SweepController::Learnt(const std::string& address, const DeviceIdentity& identity) {
  // Only an address of the sweep's targets or of a device found beyond them
  // can have a row: at most the targets + kMaxFound kept.
  const std::optional<Ipv4Address> at = Ipv4Address::Parse(address);
  const bool swept = at && at->Text() == address && identityTargets_.Contains(*at);
  if (!swept && !found_.contains(address)) return;
  DeviceIdentity& known = identities_[address];
  if (known == identity) return;
  known = identity;
  report_.lastIdentity = std::chrono::steady_clock::now();
  if (!beginningIdentity_ && lists.SetIdentity(address, identity)) view_.IdentityChanged();
}

void SweepController::Found(const DeviceSighting& device) {
  // A row is known by its MAC, or without one by its IPv4 address; a device
  // heard only by its IPv6 address has neither yet.
  if (device.ipv4.empty() && device.mac.empty()) return;
  if (beginningIdentity_) {
    // The lists still hold the previous sweep's rows as this one's.
    if (foundEarly_.size() < kMaxFound) foundEarly_.push_back(device);
    return;
  }
  std::set<std::string>& found = device.ipv4.empty() ? foundMacs_ : found_;
  const std::string& key = device.ipv4.empty() ? device.mac : device.ipv4;
  if (!found.contains(key)) {
    if (found.size() >= kMaxFound) return;
    found.insert(key);
  }
  lists.File(device.ipv4, device.mac, state.BYFINDNEWDEVICES == 1);
  // What it said with it goes to its own row, whoever else shares its address.
  const bool told = lists.MergeIdentity(device.ipv4, device.mac, device.facts);
  const auto known = identities_.find(device.ipv4);
  if (known != identities_.end() && lists.SetIdentity(device.ipv4, known->second)) redrawOwed_ = true;
  // While a range sweep files thousands of rows, a burst of devices heard
  // (WS-Discovery answers all come at once) is placed with its answers.
  if (rangeRunning_) {
    if (!rangeShow_.isActive()) rangeShow_.start(kShowEvery);
  } else {
    ShowFiled();
  }
  ShowFoundCount();
  if (told) view_.IdentityChanged();
  if (identity_ && !device.ipv4.empty()) identity_->Ask(device.ipv4);
}

std::string SweepController::AdapterShown() const {
  const std::string& system = state.SADAPTER_INTERFACE;
  const std::string& shown = state.SADAPTER_NAME;
  if (shown.empty() || shown == system) return system;
  return system.empty() ? shown : shown + " (" + system + ")";
}

std::string SweepController::EndSweep() {
  if (!sweepOpen_) return {};
  sweepOpen_ = false;
  std::string problem = probe_.EndSweep();
  if (report_.endProblem.empty()) report_.endProblem = problem;
  return problem;
}

void SweepController::ToggleShowAll() {
  lists.BYSHOWALL = lists.BYSHOWALL ? 0 : 1;
  lists.RebuildDisplayQ();
  redrawOwed_ = false;
  view_.DisplayChanged();
}

void SweepController::ShowFiledSoon() {
  if (showPosted_) return;
  showPosted_ = true;
  // Behind every notification already queued: Qt delivers a lower priority later.
  QCoreApplication::postEvent(this, new QEvent(ShowFiledEventType()), Qt::LowEventPriority);
}

void SweepController::FileQueuedAnswers() {
  QCoreApplication::sendPostedEvents(this, 0);
  if (rangeRunning_) {
    // Whatever the engine heard from now on could never be filed: it stops,
    // and hands over what it still heard with its end, soon.
    StopSweep();
    static_cast<void>(range_->WaitEnded(kRangeStopWait));
    FileRangeAnswers(true);
  }
  // What they filed is shown now rather than by the event they posted.
  if (!showPosted_ && !rangeShow_.isActive()) return;
  QCoreApplication::removePostedEvents(this, ShowFiledEventType());
  showPosted_ = false;
  rangeShow_.stop();
  ShowFiled();
}

void SweepController::ShowFiled() {
  const bool rebuilt = lists.Place();
  if (rebuilt || redrawOwed_) view_.DisplayChanged();
  redrawOwed_ = false;
}

std::string SweepController::ProposeFreeAddress(const std::string& deviceAddress) const {
  const Octets device = IPv4::ParseIPv4(deviceAddress);
  const auto inBlock = [&](const Octets& a) { return std::equal(a.begin(), a.begin() + 3, device.begin()); };
  const auto at = [&](int host) {
    Octets a = device;
    a[3] = static_cast<std::uint8_t>(host);
    return a;
  };
  // Where each host address of the /24 sits among this sweep's targets, if it does.
  std::array<std::optional<std::uint32_t>, 256> index{};
  for (int host = 1; host <= 254; ++host) index[host] = swept_.IndexOf(Ipv4Address::FromOctets(at(host)));
  // Taken: every address a device answered at or is listed at, whichever sweep found it.
  std::bitset<256> taken;
  taken.set(device[3]);
  lists.EachRow([&](const DeviceRow& row) {
    if (inBlock(row.BYADDR)) taken.set(row.BYADDR[3]);
  });
  for (int host = 1; host <= 254; ++host) {
    if (index[host] && answered_[*index[host]]) taken.set(host);
  }
  for (int host = 254; host >= 1; --host) {
    if (index[host] && silent_[*index[host]] && !taken[host]) return IPv4::FormatIPv4(at(host));
  }
  // Outstanding or unprobeable targets of this sweep are no better known than
  // untouched ones, and worse: something may be answering there right now.
  for (int host = 254; host >= 1; --host) {
    if (!taken[host] && !(index[host] && targeted_[*index[host]])) return IPv4::FormatIPv4(at(host));
  }
  return {};
}

bool SweepController::event(QEvent* event) {
  // First, before even the event's type is read: a worker made it, and Qt's
  // queue hands it over with locks ThreadSanitizer cannot see.
  ScanNotifier::Instance().Acknowledge();
  if (event->type() == ShowFiledEventType()) {
    showPosted_ = false;
    ShowFiled();
    return true;
  }
  if (event->type() != ScanNotificationEvent::EventType()) return QObject::event(event);
  const auto* n = static_cast<ScanNotificationEvent*>(event);
  HandleNotification(n->Code(), n->SenderThread(), n->Parameter());
  return true;
}
