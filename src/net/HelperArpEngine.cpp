#include "net/HelperArpEngine.h"

#include <arpa/inet.h>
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
#include "link/LinkAdapter.h"
#include "net/Ipv4Text.h"
#include "toolkit/InstalledParts.h"

static_assert(ArpEngine::kMaxMacs == 64, "the helper keeps 64 MACs per target (helper/ArpSweep.h)");

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kHelperName = "vantrel-arp-helper";
// The longest line the helper writes is "reply 255.255.255.255 00:11:22:33:44:55".
constexpr std::size_t kMaxLine = 128;
constexpr std::size_t kMaxErrorLine = ChildProcess::kMaxErrorLine;
constexpr auto kCheckTime = std::chrono::seconds(2);
// How long past the last window the helper may take before it counts as hung.
constexpr auto kSlack = std::chrono::seconds(10);
constexpr auto kExitGrace = std::chrono::seconds(1);

struct Line {
  bool done = false;
  std::uint32_t address = 0;  // host order
  MacAddress mac{};
};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "reply A.B.C.D XX:XX:XX:XX:XX:XX" or "done A.B.C.D", nothing else.
std::optional<Line> ParseLine(std::string_view text) {
  Line line;
  std::string_view rest;
  if (text.substr(0, 5) == "done ") {
    line.done = true;
    rest = text.substr(5);
  } else if (text.substr(0, 6) == "reply ") {
    rest = text.substr(6);
    if (rest.size() < 18 || rest[rest.size() - 18] != ' ') return std::nullopt;
    const std::string_view mac = rest.substr(rest.size() - 17);
    for (std::size_t i = 0; i < 6; ++i) {
      const int high = HexDigit(mac[i * 3]), low = HexDigit(mac[i * 3 + 1]);
      if (high < 0 || low < 0 || (i < 5 && mac[i * 3 + 2] != ':')) return std::nullopt;
      line.mac[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    rest = rest.substr(0, rest.size() - 18);
  } else {
    return std::nullopt;
  }
  const auto address = Ipv4Text::Parse(rest);
  if (!address) return std::nullopt;
  line.address = ntohl(*address);
  return line;
}

std::string Ended(const std::string& why) {
  return "The ARP helper ended before the sweep was complete" + why + ": the list may be missing devices.";
}

// One line on how the helper ended, or empty when it ended well.
std::string Verdict(int status, const std::string& errorLine, bool complete) {
  if (WIFSIGNALED(status)) return Ended(" (killed by signal " + std::to_string(WTERMSIG(status)) + ")");
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    std::string why = " (exit code " + std::to_string(WEXITSTATUS(status));
    if (!errorLine.empty()) why += ": " + UntrustedText::Escaped(errorLine, kMaxErrorLine);
    return Ended(why + ")");
  }
  return complete ? std::string() : Ended("");
}

std::vector<std::string> SweepArguments(const std::string& adapter, std::uint32_t first, int count, int paceMs) {
  return {"--interface", adapter,
          "--first",     Ipv4Text::Format(htonl(first)),
          "--count",     std::to_string(count),
          "--pace",      std::to_string(paceMs),
          "--wait",      std::to_string(ArpEngine::kWaitMs)};
}

bool AddMac(std::vector<MacAddress>& macs, const MacAddress& mac, std::string& fault) {
  if (std::find(macs.begin(), macs.end(), mac) != macs.end()) return true;
  if (macs.size() >= ArpEngine::kMaxMacs) {
    fault = "too many devices at one address";
    return false;
  }
  macs.push_back(mac);
  return true;
}

}  // namespace

struct HelperArpEngine::Board {
  struct Entry {
    std::vector<MacAddress> macs;
    bool done = false;
  };

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Entry> entries;  // one per target of a whole-range plan
  bool ended = false;          // the reader has stopped: nothing more will come
  bool timedOut = false;
  bool stopped = false;   // the reader was told to stop and killed the helper
  std::string fault;      // what made the helper's output unreadable
  std::string errorLine;  // the first line of the helper's standard error
  std::string problem;    // look-ups one by one: the first that went wrong
  std::atomic<bool> stop{false};
  bool finished = false;
  // The reader's while it runs; Finish's once the reader is joined.
  std::optional<ChildProcess> child;
};

std::string HelperArpEngine::Locate() { return InstalledParts::Find(kHelperName, "VANTREL_ARP_HELPER", true); }

bool HelperArpEngine::Usable(const std::string& path, const std::string& adapter, std::string& why) {
  why.clear();
  if (path.empty()) {
    why = std::string("the ARP helper (") + kHelperName + ") is not installed";
    return false;
  }
  int error = 0;
  auto child = ChildProcess::Spawn(path, {"--check", "--interface", adapter}, ChildProcess::Output::kDiscard, error);
  if (!child) {
    why = error == ENOENT ? "the ARP helper is not installed at " + path
                          : "the ARP helper " + path + " cannot be started: " + std::strerror(error);
    return false;
  }
  std::string fault;
  const ChildProcess::ReadEnd end = child->ReadLines(
      kMaxLine, Clock::now() + kCheckTime, nullptr, [](std::string_view, std::string&) { return true; }, fault);
  const std::string& errorLine = child->ErrorLine();
  const auto [status, killed] = child->Reap(end == ChildProcess::ReadEnd::kEnd ? kExitGrace : Clock::duration::zero());
  if (killed) {
    why = "the ARP helper " + path + " did not answer within 2 s";
    return false;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
    why = "the ARP helper " + path + " does not hold CAP_NET_RAW: give it with sudo setcap cap_net_raw+ep " + path;
  } else if (WIFEXITED(status) && WEXITSTATUS(status) == 2) {
    std::string reason = UntrustedText::Escaped(errorLine, kMaxErrorLine);
    const std::string prefix = std::string(kHelperName) + ": ";
    if (reason.rfind(prefix, 0) == 0) reason.erase(0, prefix.size());
    why = "the ARP helper refuses adapter " + UntrustedText::Escaped(adapter, kMaxErrorLine) + ": " + reason;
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
  engine->plan_.paceMs = std::clamp(plan.paceMs, 0, 1000);
  if (!plan.wholeRange) return engine;
  if (plan.count < 1 || plan.count > 256) {
    why = "an ARP sweep covers 1 to 256 addresses";
    return nullptr;
  }

  int error = 0;
  Board& board = *engine->board_;
  board.child = ChildProcess::Spawn(path, SweepArguments(plan.adapter, plan.first, plan.count, engine->plan_.paceMs),
                                    ChildProcess::Output::kPipe, error);
  if (!board.child) {
    why = "the ARP helper " + path + " cannot be started: " + std::strerror(error);
    return nullptr;
  }
  board.entries.resize(static_cast<std::size_t>(plan.count));
  const Plan own = engine->plan_;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds((own.count - 1) * own.paceMs + 2 * kWaitMs) + kSlack;
  try {
    engine->reader_ = std::thread([&board, own, deadline] {
      std::string fault;
      const auto onLine = [&](std::string_view text, std::string& why) {
        const auto line = ParseLine(text);
        if (!line) {
          why = "\"" + UntrustedText::Escaped(text, kMaxErrorLine) + "\"";
          return false;
        }
        const bool sameNet = (line->address & 0xFFFFFF00u) == (own.first & 0xFFFFFF00u);
        const auto k = static_cast<int>((line->address - own.first) & 0xFFu);
        if (!sameNet || k >= own.count) {
          why = "an address not asked: " + UntrustedText::Escaped(text, kMaxErrorLine);
          return false;
        }
        std::lock_guard lock(board.mutex);
        Board::Entry& entry = board.entries[static_cast<std::size_t>(k)];
        if (entry.done) {
          why = "a line after the address was done: " + UntrustedText::Escaped(text, kMaxErrorLine);
          return false;
        }
        if (line->done) entry.done = true;
        else if (!AddMac(entry.macs, line->mac, why)) return false;
        if (line->done) board.changed.notify_all();
        return true;
      };
      const ChildProcess::ReadEnd end = board.child->ReadLines(kMaxLine, deadline, &board.stop, onLine, fault);
      if (end != ChildProcess::ReadEnd::kEnd) board.child->Kill();
      std::lock_guard lock(board.mutex);
      board.ended = true;
      board.errorLine = board.child->ErrorLine();
      if (end == ChildProcess::ReadEnd::kFault) board.fault = fault;
      if (end == ChildProcess::ReadEnd::kDeadline) board.timedOut = true;
      if (end == ChildProcess::ReadEnd::kStopped) board.stopped = true;
      board.changed.notify_all();
    });
  } catch (const std::system_error& e) {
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
  const bool sameNet = (target & 0xFFFFFF00u) == (plan_.first & 0xFFFFFF00u);
  const auto k = static_cast<int>((target - plan_.first) & 0xFFu);
  if (!sameNet || k >= plan_.count) return {{}, EINVAL};
  std::unique_lock lock(board.mutex);
  const Board::Entry& entry = board.entries[static_cast<std::size_t>(k)];
  board.changed.wait(lock, [&] { return entry.done || board.ended; });
  if (entry.done) return {entry.macs, 0};
  return {entry.macs, board.timedOut ? ETIMEDOUT : EPIPE};
}

ArpEngine::Answer HelperArpEngine::AskOnce(std::uint32_t target) {
  Board& board = *board_;
  const std::uint32_t top = target >> 24;
  if (top == 0 || top == 127 || top >= 224) return {{}, EINVAL};
  const auto note = [&board](const std::string& problem) {
    std::lock_guard lock(board.mutex);
    if (board.problem.empty()) board.problem = problem;
  };
  int error = 0;
  auto child =
      ChildProcess::Spawn(path_, SweepArguments(plan_.adapter, target, 1, 0), ChildProcess::Output::kPipe, error);
  if (!child) {
    note("The ARP helper could not be started (" + std::string(std::strerror(error)) +
         "): the list may be missing devices.");
    return {{}, error};
  }
  Answer answer;
  bool done = false;
  std::string fault;
  const auto onLine = [&](std::string_view text, std::string& why) {
    const auto line = ParseLine(text);
    if (!line || line->address != target || done) {
      why = "\"" + UntrustedText::Escaped(text, kMaxErrorLine) + "\"";
      return false;
    }
    if (line->done) done = true;
    else return AddMac(answer.macs, line->mac, why);
    return true;
  };
  const ChildProcess::ReadEnd end = child->ReadLines(
      kMaxLine, Clock::now() + std::chrono::milliseconds(2 * kWaitMs) + kSlack, &board.stop, onLine, fault);
  if (end != ChildProcess::ReadEnd::kEnd) child->Kill();
  const auto [status, killed] = child->Reap(kExitGrace);
  if (end == ChildProcess::ReadEnd::kFault) {
    note("The ARP helper sent a line that is not understood (" + fault + "): the list may be missing devices.");
  } else if (end == ChildProcess::ReadEnd::kDeadline || killed) {
    note("The ARP helper stopped answering before the sweep was complete: the list may be missing devices.");
    answer.error = ETIMEDOUT;
    return answer;
  } else if (const std::string verdict = Verdict(status, child->ErrorLine(), done); !verdict.empty()) {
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
  if (!plan_.wholeRange) {
    board.stop = true;
    std::lock_guard lock(board.mutex);
    return board.problem;
  }

  bool complete = false;
  {
    std::unique_lock lock(board.mutex);
    complete = std::all_of(board.entries.begin(), board.entries.end(), [](const Board::Entry& e) { return e.done; });
    // The last "done" comes just before the helper's own end: give it that moment.
    if (complete) board.changed.wait_for(lock, kExitGrace, [&] { return board.ended; });
  }
  board.stop = true;
  if (reader_.joinable()) reader_.join();
  bool byItself = false;
  {
    std::lock_guard lock(board.mutex);
    byItself = board.ended && !board.stopped && !board.timedOut && board.fault.empty();
  }
  // Its output ends a moment before it can be reaped.
  const auto [status, killed] = board.child->Reap(byItself ? kExitGrace : Clock::duration::zero());

  std::lock_guard lock(board.mutex);
  if (!board.fault.empty()) {
    return "The ARP helper sent a line that is not understood (" + board.fault + "): the list may be missing devices.";
  }
  if (board.timedOut)
    return "The ARP helper stopped answering before the sweep was complete: the list may be missing devices.";
  // Stopped by us before its end: the sweep itself was cut short.
  if (killed || board.stopped) return {};
  return Verdict(status, board.errorLine, complete);
}
