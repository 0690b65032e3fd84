/*
 * Runs the external ARP helper as a child process and turns its line-by-line output into ARP
 * answers, in four ways: a check run that tells whether the helper can work on an adapter, one
 * helper over a whole block of addresses, one helper per address, and a streaming Range sweep that
 * reports to the caller's events. In the whole-block mode a reader thread files each parsed line
 * on the shared Board under its mutex, and Ask waits on the Board's condition variable. Every
 * helper gets a deadline derived from its arguments, is killed when it overruns, is stopped or
 * writes an unreadable line, and is reaped before its exit status becomes one sentence for the
 * user. The reader thread holds a reference to the Board, so Finish (which the destructor calls)
 * must join it before the Board goes away.
 */
#include "net/HelperArpEngine.h"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/ChildProcess.h"
#include "base/UntrustedText.h"
#include "link/ArpHelperProtocol.h"
#include "link/FramePacer.h"
#include "link/LinkAdapter.h"
#include "toolkit/InstalledParts.h"

static_assert(ArpEngine::kMaxMacs == ArpHelperProtocol::kMaxMacsPerTarget,
              "the helper hears as many MACs at one target as the engines keep");
static_assert(ArpEngine::kWaitMs >= ArpHelperProtocol::kMinWaitMs &&
                  ArpEngine::kWaitMs <= ArpHelperProtocol::kMaxWaitMs,
              "the helper takes the engines' wait");

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kHelperName = "vantrel-arp-helper";
constexpr std::size_t kMaxLine = ArpHelperProtocol::kMaxLineBytes;
constexpr std::size_t kMaxErrorLine = ChildProcess::kMaxErrorLine;
// Usable's bound on the check run; the message "did not answer within 2 s" repeats it, so change
// both together.
constexpr auto kCheckTime = std::chrono::seconds(2);
// How long past its own bound (ArpHelperProtocol::LifetimeMs) a helper may
// take before it counts as hung: it ends itself at that bound, and this is
// the moment to hear it say so.
constexpr auto kBeyondLifetime = std::chrono::seconds(2);
// How long a helper whose output ended normally may take to exit before Reap gives up on it;
// Finish also waits this long for the reader after the last "done".
constexpr auto kExitGrace = std::chrono::seconds(1);

Clock::time_point HungAfter(const ArpHelperProtocol::Arguments& asked) {
  // For example, a LifetimeMs of 5000 gives a deadline 7 s from now: the helper's own bound plus
  // kBeyondLifetime.
  return Clock::now() + std::chrono::milliseconds(ArpHelperProtocol::LifetimeMs(asked)) + kBeyondLifetime;
}

// Every way the helper can let a sweep down ends the same: what it may have
// cost, and what to do.
constexpr const char* kMayBeMissing = ", so devices may be missing from the list: scan again.";

// The helper's error line as its own words: shown safely, without its name.
std::string HelperWords(const std::string& errorLine) {
  // rfind at position 0 is a prefix test: "vantrel-arp-helper: cannot read replies" becomes
  // "cannot read replies", and a name that appears later in the line is left in place.
  std::string words = UntrustedText::Escaped(errorLine, kMaxErrorLine);
  const std::string prefix = std::string(kHelperName) + ": ";
  if (words.rfind(prefix, 0) == 0) words.erase(0, prefix.size());
  return words;
}

// Only a normal exit with kExitLinkLost counts; death by a signal never does.
bool LinkLost(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == ArpHelperProtocol::kExitLinkLost; }

// One sentence on how the helper asking on adapter ended, or empty when it
// ended well, or when the link went away under it: each address it could not
// ask then says so itself (ENETDOWN), as every other probe's does.
std::string Verdict(int status, const std::string& errorLine, bool complete, const std::string& adapter) {
  // A signal is checked first, because WEXITSTATUS means nothing for a killed process.
  if (WIFSIGNALED(status)) {
    return "The ARP helper was killed (signal " + std::to_string(WTERMSIG(status)) + ") before the sweep was complete" +
           kMayBeMissing;
  }
  // A status that is neither an exit nor a signal is read as code 0, so only complete decides its
  // sentence.
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
  if (code == ArpHelperProtocol::kExitLinkLost) return {};
  if (code == ArpHelperProtocol::kExitBusy) {
    return "Another ARP sweep was asking on " + adapter +
           " (from this or another program), so this one could not be made: wait for it to end, then scan again.";
  }
  if (code == ArpHelperProtocol::kExitTimedOut) {
    return std::string("The ARP helper ran out of time before the sweep was complete") + kMayBeMissing;
  }
  if (code != 0) {
    // Its own line says why, without its name: "cannot read replies: ...".
    std::string why = HelperWords(errorLine);
    if (why.empty()) why = "exit code " + std::to_string(code);
    return "The ARP helper failed before the sweep was complete (" + why + ")" + kMayBeMissing;
  }
  // Even exit code 0 is a failure when some target never reached its "done" line.
  return complete ? std::string() : std::string("The ARP helper ended before the sweep was complete") + kMayBeMissing;
}

std::string NotUnderstood(const std::string& fault) {
  return "The ARP helper wrote a line that is not understood (" + fault + ")" + kMayBeMissing;
}

std::string StoppedAnswering() {
  return std::string("The ARP helper stopped answering before the sweep was complete") + kMayBeMissing;
}

// What the helper is asked: count targets from first, at pace.
ArpHelperProtocol::Arguments Asked(const std::string& adapter, std::uint32_t first, int count, int paceMs) {
  ArpHelperProtocol::Arguments asked;
  asked.interface = adapter;
  asked.first = first;
  asked.count = count;
  asked.paceMs = paceMs;
  // The wait is always the engines' own, which the static_asserts above keep within the helper's
  // accepted range.
  asked.waitMs = ArpEngine::kWaitMs;
  return asked;
}

// The reason a line of the helper's was refused, with the line.
std::string Refused(const std::string& reason, std::string_view text) {
  return reason + ": " + UntrustedText::Escaped(text, kMaxLine);
}

}  // namespace

// Shared by the reader thread and the askers: every field but stop is read and written under
// mutex, while stop is atomic so ReadLines can poll it without the lock. finished is touched only
// by Start, Finish and the destructor.
struct HelperArpEngine::Board {
  std::mutex mutex;
  std::condition_variable changed;
  ArpHelperProtocol::Arguments asked;             // a whole-range plan's
  std::vector<ArpHelperProtocol::Heard> entries;  // one per target of asked
  bool ended = false;                             // the reader has stopped: nothing more will come
  bool timedOut = false;
  bool stopped = false;   // the reader was told to stop and killed the helper
  bool killed = false;    // the reader killed it (told to stop, hung, or it did not end after its output)
  int status = 0;         // how it ended (waitpid's), once ended
  std::string fault;      // what made the helper's output unreadable
  std::string errorLine;  // the first line of the helper's standard error
  std::string problem;    // look-ups one by one: the first that went wrong
  std::atomic<bool> stop{false};
  bool finished = false;
  // The reader's while it runs; Finish's once the reader is joined.
  std::optional<ChildProcess> child;
};

// An empty result is what Usable, Start and SweepRange report as "not installed".
std::string HelperArpEngine::Locate() { return InstalledParts::Find(kHelperName, "VANTREL_ARP_HELPER", true); }

bool HelperArpEngine::Usable(const std::string& path, const std::string& adapter, std::string& why) {
  why.clear();
  if (path.empty()) {
    why = std::string("the ARP helper (") + kHelperName + ") is not installed";
    return false;
  }
  int error = 0;
  ArpHelperProtocol::Arguments check;
  check.check = true;
  check.interface = adapter;
  // Check mode: the output is discarded, and only the exit status and the first line of standard
  // error matter.
  auto child = ChildProcess::Spawn(path, ArpHelperProtocol::Build(check), ChildProcess::Output::kDiscard, error);
  if (!child) {
    why = error == ENOENT ? "the ARP helper is not installed at " + path
                          : "the ARP helper " + path + " cannot be started: " + std::strerror(error);
    return false;
  }
  std::string fault;
  // There is no stop flag and the callback accepts every line, so only the end of output or the 2
  // s deadline ends the read.
  const ChildProcess::ReadEnd end = child->ReadLines(
      kMaxLine, Clock::now() + kCheckTime, nullptr, [](std::string_view, std::string&) { return true; }, fault);
  const std::string& errorLine = child->ErrorLine();
  // The exit grace is given only when the output ended normally; after a deadline or fault the
  // helper is reaped at once.
  const auto [status, killed] = child->Reap(end == ChildProcess::ReadEnd::kEnd ? kExitGrace : Clock::duration::zero());
  if (killed) {
    why = "the ARP helper " + path + " did not answer within 2 s";
    return false;
  }
  // kExitDone is the only exit status that makes the helper usable; every other outcome fills why.
  if (WIFEXITED(status) && WEXITSTATUS(status) == ArpHelperProtocol::kExitDone) return true;
  if (WIFEXITED(status) && WEXITSTATUS(status) == ArpHelperProtocol::kExitNoNetRaw) {
    why = "the ARP helper " + path + " does not hold CAP_NET_RAW: give it with sudo setcap cap_net_raw+ep " + path;
  } else if (WIFEXITED(status) && WEXITSTATUS(status) == ArpHelperProtocol::kExitRefused) {
    why = "the ARP helper refuses adapter " + UntrustedText::Escaped(adapter, kMaxErrorLine) + ": " +
          HelperWords(errorLine);
  } else if (WIFSIGNALED(status)) {
    why = "the ARP helper " + path + " was killed by signal " + std::to_string(WTERMSIG(status));
  } else {
    why = "the ARP helper " + path + " failed (exit code " + std::to_string(WEXITSTATUS(status)) +
          (errorLine.empty() ? "" : ": " + UntrustedText::Escaped(errorLine, kMaxErrorLine)) + ")";
  }
  return false;
}

HelperArpEngine::HelperArpEngine(std::string path, const Plan& plan)
    : path_(std::move(path)), plan_(plan), board_(std::make_unique<Board>()) {}

std::unique_ptr<HelperArpEngine> HelperArpEngine::Start(const std::string& path, const Plan& plan, std::string& why) {
  why.clear();
  if (path.empty()) {
    why = std::string("the ARP helper (") + kHelperName + ") is not installed";
    return nullptr;
  }
  if (!LinkAdapter::ValidName(plan.adapter)) {
    why = "no adapter to ask on";
    return nullptr;
  }
  std::unique_ptr<HelperArpEngine> engine(new HelperArpEngine(path, plan));
  // Clamped to 0..kMaxPaceMs; only the whole-range helper uses the pace, since AskOnce always asks
  // at pace 0.
  engine->plan_.paceMs = std::clamp(plan.paceMs, 0, ArpHelperProtocol::kMaxPaceMs);
  // One-by-one mode starts nothing here: each Ask spawns its own helper through AskOnce.
  if (!plan.wholeRange) return engine;
  if (plan.count < 1 || plan.count > ArpHelperProtocol::kMaxCount) {
    why = "an ARP sweep covers 1 to " + std::to_string(ArpHelperProtocol::kMaxCount) + " addresses";
    return nullptr;
  }

  int error = 0;
  Board& board = *engine->board_;
  board.asked = Asked(plan.adapter, plan.first, plan.count, engine->plan_.paceMs);
  board.child = ChildProcess::Spawn(path, ArpHelperProtocol::Build(board.asked), ChildProcess::Output::kPipe, error);
  if (!board.child) {
    why = "the ARP helper " + path + " cannot be started: " + std::strerror(error);
    return nullptr;
  }
  // One entry per target of the range, indexed as asked.IndexOf numbers them; sized before the
  // reader starts, so it never resizes under the askers.
  board.entries.resize(static_cast<std::size_t>(plan.count));
  // Fixed once, so the deadline covers the whole run rather than the gap between lines.
  const Clock::time_point deadline = HungAfter(board.asked);
  try {
    // Capturing board by reference holds because the Board lives behind board_ and never moves;
    // Finish joins this thread before the engine is destroyed.
    engine->reader_ = std::thread([&board, deadline] {
      std::string fault;
      // The line is parsed outside the lock; judging and taking it happen under the lock because
      // Ask reads the same entries.
      const auto onLine = [&board](std::string_view text, std::string& why) {
        const ArpHelperProtocol::Line line = ArpHelperProtocol::ParseLine(text);
        std::lock_guard lock(board.mutex);
        const ArpHelperProtocol::Judgement judgement = ArpHelperProtocol::Judge(board.asked, line, board.entries);
        // A refused line makes ReadLines end with kFault, and the refusal text becomes
        // board.fault.
        if (!judgement.refusal.empty()) {
          why = Refused(judgement.refusal, text);
          return false;
        }
        ArpHelperProtocol::Take(line, board.entries[static_cast<std::size_t>(judgement.index)]);
        // Only "done" lines wake the askers, since Ask waits for an entry to be done or for the
        // reader to end.
        if (line.kind == ArpHelperProtocol::Line::Kind::kDone) board.changed.notify_all();
        return true;
      };
      const ChildProcess::ReadEnd end = board.child->ReadLines(kMaxLine, deadline, &board.stop, onLine, fault);
      // On a deadline, a stop or a fault the helper is still running, so it is killed before it is
      // reaped.
      if (end != ChildProcess::ReadEnd::kEnd) board.child->Kill();
      // Its output ends a moment before it can be reaped; how it ended tells
      // the askers still waiting why their addresses were not asked.
      const auto [status, killed] =
          board.child->Reap(end == ChildProcess::ReadEnd::kEnd ? kExitGrace : Clock::duration::zero());
      // Every fact about the end is published under one lock before the notify, so a waiter that
      // sees ended also sees status and the reasons.
      std::lock_guard lock(board.mutex);
      board.status = status;
      board.killed = killed;
      board.ended = true;
      board.errorLine = board.child->ErrorLine();
      if (end == ChildProcess::ReadEnd::kFault) board.fault = fault;
      if (end == ChildProcess::ReadEnd::kDeadline) board.timedOut = true;
      if (end == ChildProcess::ReadEnd::kStopped) board.stopped = true;
      board.changed.notify_all();
    });
  } catch (const std::system_error& e) {
    // The child is reaped without grace, and finished is set so the destructor does not run Finish
    // on an engine that never had a reader.
    board.child->Reap(Clock::duration::zero());
    board.finished = true;
    why = std::string("no thread to read the ARP helper: ") + e.what();
    return nullptr;
  }
  return engine;
}

HelperArpEngine::~HelperArpEngine() {
  if (!board_->finished) Finish();
}

ArpEngine::Answer HelperArpEngine::Ask(std::uint32_t target) {
  if (!plan_.wholeRange) return AskOnce(target);
  Board& board = *board_;
  // IndexOf gives a negative index for an address outside the range, which is answered with EINVAL
  // without waiting.
  const int k = board.asked.IndexOf(target);
  if (k < 0) return {{}, EINVAL};
  std::unique_lock lock(board.mutex);
  const ArpHelperProtocol::Heard& entry = board.entries[static_cast<std::size_t>(k)];
  // There is no timeout here; the wait relies on the reader always setting ended, which its
  // deadline bounds.
  board.changed.wait(lock, [&] { return entry.done || board.ended; });
  if (entry.done) return {entry.macs, 0};
  // Any MACs heard before the end are returned along with the error: ENETDOWN when the link was
  // lost, ETIMEDOUT after the deadline, otherwise EPIPE.
  if (LinkLost(board.status)) return {entry.macs, ENETDOWN};
  return {entry.macs, board.timedOut ? ETIMEDOUT : EPIPE};
}

ArpEngine::Answer HelperArpEngine::AskOnce(std::uint32_t target) {
  Board& board = *board_;
  const std::uint32_t top = target >> 24;
  if (top == 0 || top == 127 || top >= 224) return {{}, EINVAL};
  // Keeps only the first problem of the sweep, which Finish returns.
  const auto note = [&board](const std::string& problem) {
    std::lock_guard lock(board.mutex);
    if (board.problem.empty()) board.problem = problem;
  };
  int error = 0;
  const ArpHelperProtocol::Arguments asked = Asked(plan_.adapter, target, 1, 0);
  auto child = ChildProcess::Spawn(path_, ArpHelperProtocol::Build(asked), ChildProcess::Output::kPipe, error);
  if (!child) {
    note("The ARP helper could not be started (" + std::string(std::strerror(error)) + ")" + kMayBeMissing);
    return {{}, error};
  }
  // A one-element array, so the same Judge and Take that work on a whole range's entries apply to
  // a single target.
  ArpHelperProtocol::Heard heard[1];
  std::string fault;
  const auto onLine = [&](std::string_view text, std::string& why) {
    const ArpHelperProtocol::Line line = ArpHelperProtocol::ParseLine(text);
    const ArpHelperProtocol::Judgement judgement = ArpHelperProtocol::Judge(asked, line, heard);
    if (!judgement.refusal.empty()) {
      why = Refused(judgement.refusal, text);
      return false;
    }
    ArpHelperProtocol::Take(line, heard[0]);
    return true;
  };
  // Shares board.stop, so a Finish on another thread ends any look-up still in flight.
  const ChildProcess::ReadEnd end = child->ReadLines(kMaxLine, HungAfter(asked), &board.stop, onLine, fault);
  if (end != ChildProcess::ReadEnd::kEnd) child->Kill();
  const auto [status, killed] = child->Reap(kExitGrace);
  // The MACs heard are kept on every path; the branches below only set the error.
  Answer answer{std::move(heard[0].macs), 0};
  // An unreadable line falls through to the final EPIPE.
  if (end == ChildProcess::ReadEnd::kFault) {
    note(NotUnderstood(fault));
  } else if (end == ChildProcess::ReadEnd::kDeadline || killed) {
    note(StoppedAnswering());
    answer.error = ETIMEDOUT;
    return answer;
  } else if (LinkLost(status)) {
    // MACs heard before the link went away stand, and only an empty answer is marked ENETDOWN.
    if (answer.macs.empty()) answer.error = ENETDOWN;
    return answer;
  } else if (const std::string verdict = Verdict(status, child->ErrorLine(), heard[0].done, plan_.adapter);
             !verdict.empty()) {
    note(verdict);
  } else {
    return answer;
  }
  answer.error = EPIPE;
  return answer;
}

std::string HelperArpEngine::Finish() {
  Board& board = *board_;
  if (board.finished) return {};
  board.finished = true;
  // In one-by-one mode there is no reader to join: setting stop ends any helper in flight, and the
  // first problem noted is the result.
  if (!plan_.wholeRange) {
    board.stop = true;
    std::lock_guard lock(board.mutex);
    return board.problem;
  }

  bool complete = false;
  {
    std::unique_lock lock(board.mutex);
    complete = std::all_of(board.entries.begin(), board.entries.end(),
                           [](const ArpHelperProtocol::Heard& e) { return e.done; });
    // The last "done" comes just before the helper's own end: give it that moment.
    if (complete) board.changed.wait_for(lock, kExitGrace, [&] { return board.ended; });
  }
  // Set only after that wait; if the helper is still running, the reader sees stop, kills it and
  // records stopped.
  board.stop = true;
  if (reader_.joinable()) reader_.join();

  std::lock_guard lock(board.mutex);
  // The order decides which cause is reported: an unreadable line first, then a timeout, then
  // silence for a stop of our own, then the exit status.
  if (!board.fault.empty()) return NotUnderstood(board.fault);
  if (board.timedOut) return StoppedAnswering();
  // Stopped by us before its end: the sweep itself was cut short.
  if (board.killed || board.stopped) return {};
  return Verdict(board.status, board.errorLine, complete, plan_.adapter);
}

class HelperArpEngine::Range final : public RangeSweep {
 public:
  // pid_ is declared after child_, so child_ is already built when Pid is read; keep that order.
  // pid_ lets Stop signal without touching child_, which only the reader uses.
  Range(ArpHelperProtocol::Arguments asked, ChildProcess child, Events events)
      : asked_(std::move(asked)), child_(std::move(child)), pid_(child_->Pid()), events_(std::move(events)) {}
  ~Range() override {
    // Callbacks in events_ may still run until the join returns.
    Stop();
    if (reader_.joinable()) reader_.join();
  }
  Range(const Range&) = delete;
  Range& operator=(const Range&) = delete;

  bool Begin(std::string& why) {
    try {
      reader_ = std::thread([this] { Read(); });
    } catch (const std::system_error& e) {
      {
        std::lock_guard lock(mutex_);
        // Set before the kill and reap, so the destructor's Stop does not signal a pid that may
        // already be reaped.
        reaping_ = true;
      }
      child_->Kill();
      child_->Reap(Clock::duration::zero());
      why = std::string("no thread to read the ARP helper: ") + e.what();
      return false;
    }
    return true;
  }

  void Stop() override {
    // Set first, so the reader counts the coming end as the sweep's own and reports no problem.
    stop_ = true;
    // At once, not at the reader's next look at stop_: the helper is ours
    // until it is reaped (a zombie's pid is not reused).
    std::lock_guard lock(mutex_);
    // A negative pid sends SIGTERM to the process group numbered pid_. The check and the kill
    // happen under the lock, so the reader cannot reap the helper between them.
    if (!reaping_) kill(-pid_, SIGTERM);
  }

 private:
  void Read();

  const ArpHelperProtocol::Arguments asked_;
  std::optional<ChildProcess> child_;  // the reader's
  const pid_t pid_;
  const Events events_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  bool reaping_ = false;  // under mutex_: no signal to its pid once it may be reaped
  std::thread reader_;
};

void HelperArpEngine::Range::Read() {
  ArpHelperProtocol::RangeHeard heard;
  std::string fault;
  const auto onLine = [&](std::string_view text, std::string& why) {
    const ArpHelperProtocol::Line line = ArpHelperProtocol::ParseLine(text);
    const ArpHelperProtocol::Judgement judgement = ArpHelperProtocol::JudgeRange(asked_, line, heard);
    if (!judgement.refusal.empty()) {
      why = Refused(judgement.refusal, text);
      return false;
    }
    // TakeRange says whether the address is newly answered, so a repeated reply is not reported
    // twice.
    const bool fresh = ArpHelperProtocol::TakeRange(line, judgement.index, heard);
    if (line.kind == ArpHelperProtocol::Line::Kind::kAsked && events_.asked) events_.asked(line.asked);
    if (fresh && events_.answered) events_.answered(Ipv4Address::FromHostOrder(line.address), {line.mac});
    return true;
  };
  const ChildProcess::ReadEnd end = child_->ReadLines(kMaxLine, HungAfter(asked_), &stop_, onLine, fault);
  if (end != ChildProcess::ReadEnd::kEnd) child_->Kill();
  {
    std::lock_guard lock(mutex_);
    // From here on Stop sends no signal, because the pid may be reaped and reused.
    reaping_ = true;
  }
  const auto [status, killed] = child_->Reap(end == ChildProcess::ReadEnd::kEnd ? kExitGrace : Clock::duration::zero());
  // The error line is taken before child_ is reset, which destroys the child.
  const std::string errorLine = child_->ErrorLine();
  child_.reset();

  const std::uint32_t targets = asked_.targets.Count();
  // For example, 256 targets with 200 asked leave 56 not asked; the min keeps a count above the
  // target total from wrapping and gives 0 instead.
  const std::size_t notAsked = targets - std::min(heard.asked, targets);
  std::string problem;
  int error = 0;
  // Checked first, because the SIGTERM from Stop would otherwise show up as a killed or signalled
  // helper.
  if (stop_) {
    // Cut short by the sweep's own Stop: nothing went wrong.
  } else if (end == ChildProcess::ReadEnd::kFault) {
    problem = NotUnderstood(fault);
    error = EPIPE;
  } else if (end == ChildProcess::ReadEnd::kDeadline || killed) {
    problem = StoppedAnswering();
    error = ETIMEDOUT;
  } else if (LinkLost(status)) {
    const std::string why = HelperWords(errorLine);
    problem = "The adapter " + asked_.interface + " went down or away during the ARP sweep" +
              (why.empty() ? std::string() : " (" + why + ")") + kMayBeMissing;
    error = ENETDOWN;
  } else {
    // complete here means every target was asked, since a range sweep has no per-target "done".
    problem = Verdict(status, errorLine, heard.asked == targets, asked_.interface);
    if (!problem.empty()) error = EPIPE;
  }
  if (events_.finished) events_.finished(std::move(problem), notAsked, error);
}

std::unique_ptr<RangeSweep> HelperArpEngine::SweepRange(const std::string& path, const RangeSweep::Plan& plan,
                                                        RangeSweep::Events events, std::string& why) {
  why.clear();
  if (path.empty()) {
    why = std::string("the ARP helper (") + kHelperName + ") is not installed";
    return nullptr;
  }
  ArpHelperProtocol::Arguments asked;
  asked.interface = plan.adapter;
  asked.range = true;
  asked.targets = plan.targets;
  // Rate and wait are clamped to the pacer's and the protocol's bounds before Parse checks them.
  asked.rate = std::clamp(plan.rate, FramePacer::kMinRate, FramePacer::kMaxRate);
  asked.waitMs = std::clamp(plan.waitMs, ArpHelperProtocol::kMinWaitMs, ArpHelperProtocol::kMaxWaitMs);
  const std::vector<std::string> args = ArpHelperProtocol::Build(asked);
  // What the helper would refuse is said here, in its words, before anything starts.
  std::string refusal;
  // An empty target set is refused here, before the arguments are parsed.
  if (plan.targets.Empty()) {
    why = "no addresses to sweep";
    return nullptr;
  }
  // Parse checks the very arguments that will be passed, so a refusal is reported before any
  // helper is spawned.
  if (!ArpHelperProtocol::Parse(args, refusal)) {
    why = "the ARP helper cannot sweep this: " + refusal;
    return nullptr;
  }
  int error = 0;
  std::optional<ChildProcess> child = ChildProcess::Spawn(path, args, ChildProcess::Output::kPipe, error);
  if (!child) {
    why = "the ARP helper " + path + " cannot be started: " + std::strerror(error);
    return nullptr;
  }
  auto sweep = std::make_unique<Range>(std::move(asked), std::move(*child), std::move(events));
  // On failure the Range's destructor runs Stop, which sends no signal because reaping_ is already
  // set, and finds no thread to join.
  if (!sweep->Begin(why)) return nullptr;
  return sweep;
}
