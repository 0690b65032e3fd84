#include "net/HelperArpEngine.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/UniqueFd.h"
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
constexpr std::size_t kMaxErrorLine = 200;
constexpr auto kCheckTime = std::chrono::seconds(2);
// How long past the last window the helper may take before it counts as hung.
constexpr auto kSlack = std::chrono::seconds(10);
constexpr auto kExitGrace = std::chrono::seconds(1);

struct Child {
  pid_t pid = -1;
  UniqueFd out;  // invalid when its standard output went to /dev/null
  UniqueFd err;
};

std::optional<Child> Spawn(const std::string& path, const std::vector<std::string>& args, bool wantOut, int& error) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error = errno;
    return std::nullopt;
  }
  UniqueFd errRead(fds[0]), errWrite(fds[1]);
  UniqueFd outRead, outWrite;
  if (wantOut) {
    if (pipe2(fds, O_CLOEXEC) != 0) {
      error = errno;
      return std::nullopt;
    }
    outRead.Reset(fds[0]);
    outWrite.Reset(fds[1]);
  }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if ((error = posix_spawn_file_actions_init(&actions)) != 0) return std::nullopt;
  if ((error = posix_spawnattr_init(&attributes)) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return std::nullopt;
  }
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (wantOut) posix_spawn_file_actions_adddup2(&actions, outWrite.Get(), 1);
  else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, errWrite.Get(), 2);
  // Its own process group, so that ending it ends whatever it started; and
  // none of the signal settings of whichever of our threads starts it.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGQUIT}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  Child child;
  error = posix_spawn(&child.pid, path.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) return std::nullopt;
  child.out = std::move(outRead);
  child.err = std::move(errRead);
  return child;
}

int WaitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 0;
  }
  return status;
}

// Reaps pid, giving it grace to end by itself first; killed says whether it
// had to be killed.
int Reap(pid_t pid, Clock::duration grace, bool& killed) {
  killed = false;
  const Clock::time_point until = Clock::now() + grace;
  for (;;) {
    int status = 0;
    const pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid) return status;
    if (got < 0 && errno != EINTR) return 0;
    if (Clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  killed = true;
  kill(-pid, SIGKILL);
  return WaitFor(pid);
}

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

enum class PumpEnd { kEnd, kDeadline, kStopped, kFault };

// Reads the child's output until both pipes end: each line of its standard
// output goes to onLine (false there, with a reason in fault, stops it), the
// first line of its standard error is kept, bounded; the rest is read and
// dropped so that the child never blocks on a full pipe.
PumpEnd Pump(Child& child, Clock::time_point deadline, const std::atomic<bool>* stop, std::string& errorLine,
             const std::function<bool(std::string_view, std::string&)>& onLine, std::string& fault) {
  std::string pending;
  bool errorLineDone = false;
  char buffer[512];
  while (child.out.Valid() || child.err.Valid()) {
    if (stop != nullptr && stop->load()) return PumpEnd::kStopped;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return PumpEnd::kDeadline;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    pollfd fds[2] = {{child.out.Get(), POLLIN, 0}, {child.err.Get(), POLLIN, 0}};
    const int ready = poll(fds, 2, static_cast<int>(std::min<long long>(left, 100)));
    if (ready < 0 && errno != EINTR) {
      fault = std::string("poll: ") + std::strerror(errno);
      return PumpEnd::kFault;
    }
    if (ready <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      UniqueFd& fd = i == 0 ? child.out : child.err;
      const ssize_t n = read(fd.Get(), buffer, sizeof buffer);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        fd.Reset();
        continue;
      }
      const std::string_view got(buffer, static_cast<std::size_t>(n));
      if (i == 1) {
        for (char c : got) {
          if (errorLineDone) break;
          if (c == '\n') errorLineDone = true;
          else if (errorLine.size() < kMaxErrorLine) errorLine += c;
        }
        continue;
      }
      pending.append(got);
      for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
        if (end > kMaxLine) {
          fault = "a line of over " + std::to_string(kMaxLine) + " bytes";
          return PumpEnd::kFault;
        }
        const std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        if (!onLine(line, fault)) return PumpEnd::kFault;
      }
      if (pending.size() > kMaxLine) {
        fault = "a line of over " + std::to_string(kMaxLine) + " bytes";
        return PumpEnd::kFault;
      }
    }
  }
  return PumpEnd::kEnd;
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
  pid_t pid = -1;
};

std::string HelperArpEngine::Locate() { return InstalledParts::Find(kHelperName, "VANTREL_ARP_HELPER", true); }

bool HelperArpEngine::Usable(const std::string& path, const std::string& adapter, std::string& why) {
  why.clear();
  if (path.empty()) {
    why = std::string("the ARP helper (") + kHelperName + ") is not installed";
    return false;
  }
  int error = 0;
  auto child = Spawn(path, {"--check", "--interface", adapter}, false, error);
  if (!child) {
    why = error == ENOENT ? "the ARP helper is not installed at " + path
                          : "the ARP helper " + path + " cannot be started: " + std::strerror(error);
    return false;
  }
  std::string errorLine, fault;
  const PumpEnd end = Pump(
      *child, Clock::now() + kCheckTime, nullptr, errorLine, [](std::string_view, std::string&) { return true; },
      fault);
  bool killed = false;
  const int status = Reap(child->pid, end == PumpEnd::kEnd ? kExitGrace : Clock::duration::zero(), killed);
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
  auto child = Spawn(path, SweepArguments(plan.adapter, plan.first, plan.count, engine->plan_.paceMs), true, error);
  if (!child) {
    why = "the ARP helper " + path + " cannot be started: " + std::strerror(error);
    return nullptr;
  }
  Board& board = *engine->board_;
  board.pid = child->pid;
  board.entries.resize(static_cast<std::size_t>(plan.count));
  const Plan own = engine->plan_;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds((own.count - 1) * own.paceMs + 2 * kWaitMs) + kSlack;
  try {
    engine->reader_ = std::thread([&board, own, deadline, child = std::move(*child)]() mutable {
      std::string errorLine, fault;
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
      const PumpEnd end = Pump(child, deadline, &board.stop, errorLine, onLine, fault);
      if (end != PumpEnd::kEnd) kill(-board.pid, SIGKILL);
      std::lock_guard lock(board.mutex);
      board.ended = true;
      board.errorLine = errorLine;
      if (end == PumpEnd::kFault) board.fault = fault;
      if (end == PumpEnd::kDeadline) board.timedOut = true;
      if (end == PumpEnd::kStopped) board.stopped = true;
      board.changed.notify_all();
    });
  } catch (const std::system_error& e) {
    kill(-board.pid, SIGKILL);
    WaitFor(board.pid);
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
  auto child = Spawn(path_, SweepArguments(plan_.adapter, target, 1, 0), true, error);
  if (!child) {
    note("The ARP helper could not be started (" + std::string(std::strerror(error)) +
         "): the list may be missing devices.");
    return {{}, error};
  }
  Answer answer;
  bool done = false;
  std::string errorLine, fault;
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
  const PumpEnd end = Pump(*child, Clock::now() + std::chrono::milliseconds(2 * kWaitMs) + kSlack, &board.stop,
                           errorLine, onLine, fault);
  if (end != PumpEnd::kEnd) kill(-child->pid, SIGKILL);
  bool killed = false;
  const int status = Reap(child->pid, kExitGrace, killed);
  if (end == PumpEnd::kFault) {
    note("The ARP helper sent a line that is not understood (" + fault + "): the list may be missing devices.");
  } else if (end == PumpEnd::kDeadline || killed) {
    note("The ARP helper stopped answering before the sweep was complete: the list may be missing devices.");
    answer.error = ETIMEDOUT;
    return answer;
  } else if (const std::string verdict = Verdict(status, errorLine, done); !verdict.empty()) {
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
  bool killed = false;
  const int status = Reap(board.pid, byItself ? kExitGrace : Clock::duration::zero(), killed);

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
