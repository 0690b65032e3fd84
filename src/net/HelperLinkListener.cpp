/*
 * Runs the capability helper in listening mode and reads what it writes. Start spawns it with its
 * output on a pipe, then a reader thread checks each line through LinkListenProtocol, hands every
 * accepted line but done to heard, and, once reading ends, kills the helper if needed, reaps it
 * and turns the way it ended into one sentence for ended. Stop sets the run's stop flag and joins
 * that thread. Each Start makes fresh stop_ and finished_ flags that the thread holds by
 * shared_ptr. Unavailable checks the helper without starting it.
 */
#include "net/HelperLinkListener.h"

#include <linux/capability.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <system_error>
#include <utility>

#include "base/ChildProcess.h"
#include "base/UntrustedText.h"
#include "link/ArpHelperProtocol.h"
#include "net/HelperArpEngine.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kHelperName = "vantrel-arp-helper";
// The reader's deadline is the helper's own lifetime plus these two seconds, so a helper still
// writing after its window counts as having stopped answering.
constexpr auto kBeyondLifetime = std::chrono::seconds(2);
// Reap waits this long only after the output ended by itself; after a Kill it reaps with no wait.
constexpr auto kExitGrace = std::chrono::seconds(1);
constexpr std::size_t kMaxErrorLine = ChildProcess::kMaxErrorLine;

// Escapes the helper's error line, keeping at most kMaxErrorLine of it, and drops a leading
// "vantrel-arp-helper: " so the name is not said twice inside the sentence; rfind at 0 is a
// starts-with test.
std::string HelperSays(const std::string& errorLine) {
  std::string why = UntrustedText::Escaped(errorLine, kMaxErrorLine);
  const std::string prefix = std::string(kHelperName) + ": ";
  if (why.rfind(prefix, 0) == 0) why.erase(0, prefix.size());
  return why;
}

std::string NeedsNetRaw(const std::string& path) {
  return "the ARP helper " + path + " does not hold CAP_NET_RAW: give it with sudo setcap cap_net_raw+ep " + path;
}

// One sentence on how a listening helper ended, or empty when its run was
// complete.
std::string Verdict(int status, const std::string& errorLine, bool done, const std::string& adapter,
                    const std::string& path) {
  constexpr const char* kMissing = ", so devices that only talk by themselves may be missing: discover again.";
  if (WIFSIGNALED(status)) {
    return "The listening helper was killed (signal " + std::to_string(WTERMSIG(status)) + ")" + kMissing;
  }
  // A status that is neither an exit nor a signal is read as code 0.
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
  switch (code) {
    case ArpHelperProtocol::kExitDone:
      // A clean exit code is only complete when a done line was also accepted; without one the run
      // is reported as cut short.
      return done ? std::string() : std::string("The listening helper ended before its run was complete") + kMissing;
    case ArpHelperProtocol::kExitBusy:
      return "Another sweep was asking on " + adapter +
             " (from this or another program), so nobody listened: wait for it to end, then discover again.";
    case ArpHelperProtocol::kExitLinkLost:
      return "The adapter " + adapter + " went down or away while listening" + kMissing;
    case ArpHelperProtocol::kExitNoNetRaw:
      return "Nobody listened on the link: " + NeedsNetRaw(path) + ".";
    case ArpHelperProtocol::kExitTimedOut:
      return std::string("The listening helper ran out of time") + kMissing;
    default: {
      std::string why = HelperSays(errorLine);
      // With no error line, exit code 7, for example, gives "The listening helper failed (exit
      // code 7), so devices…".
      if (why.empty()) why = "exit code " + std::to_string(code);
      return "The listening helper failed (" + why + ")" + kMissing;
    }
  }
}

// Whether the file capability of path makes CAP_NET_RAW effective when it
// starts: a vfs_cap_data (revision 2 or 3) with the effective flag and the
// bit in its permitted set.
bool FileHoldsNetRaw(const std::string& path) {
  std::array<std::uint8_t, sizeof(vfs_ns_cap_data)> data{};
  const ssize_t size = getxattr(path.c_str(), "security.capability", data.data(), data.size());
  // VFS_CAP_U32_2 is 2, so 20 bytes are needed: the magic word and two permitted/inheritable
  // pairs. A shorter attribute, or -1 when there is none, means no capability.
  if (size < static_cast<ssize_t>(VFS_CAP_U32_2 * 8 + 4)) return false;
  // The attribute is stored little-endian, so bytes are put together explicitly rather than read
  // in host order.
  const auto le32 = [&data](std::size_t at) {
    return static_cast<std::uint32_t>(data[at] | data[at + 1] << 8 | data[at + 2] << 16) |
           static_cast<std::uint32_t>(data[at + 3]) << 24;
  };
  const std::uint32_t magic = le32(0);
  const std::uint32_t revision = magic & VFS_CAP_REVISION_MASK;
  if (revision != VFS_CAP_REVISION_2 && revision != VFS_CAP_REVISION_3) return false;
  if ((magic & VFS_CAP_FLAGS_EFFECTIVE) == 0) return false;
  const std::uint32_t permitted = le32(4);  // data[0].permitted: capabilities 0 to 31
  // CAP_NET_RAW is below 32, so its bit lies in the first permitted word.
  return (permitted & (1u << CAP_NET_RAW)) != 0;
}

}  // namespace

HelperLinkListener::HelperLinkListener(std::string path) : path_(std::move(path)) {}

HelperLinkListener::~HelperLinkListener() { Stop(); }

std::string HelperLinkListener::Unavailable() { return Unavailable(HelperArpEngine::Locate()); }

std::string HelperLinkListener::Unavailable(const std::string& path) {
  // Checked in order: installed, runnable by this user, then able to open its socket.
  if (path.empty()) return std::string("the ARP helper (") + kHelperName + ") is not installed";
  if (access(path.c_str(), X_OK) != 0) return "the ARP helper " + path + " cannot be run: " + std::strerror(errno);
  // Root starts it with every capability; anyone else through its file's.
  if (geteuid() == 0 || FileHoldsNetRaw(path)) return {};
  return NeedsNetRaw(path);
}

bool HelperLinkListener::Start(const LinkListenProtocol::Arguments& arguments, HeardHandler heard, EndedHandler ended,
                               std::string& error) {
  // An earlier run's reader must be joined before reader_ is assigned again; assigning to a
  // joinable std::thread ends the program.
  Stop();
  error.clear();
  // An empty path_ means the helper is located afresh on each Start.
  const std::string path = path_.empty() ? HelperArpEngine::Locate() : path_;
  if (path.empty()) {
    error = std::string("the ARP helper (") + kHelperName + ") is not installed";
    return false;
  }
  int spawnError = 0;
  auto child = ChildProcess::Spawn(path, LinkListenProtocol::Build(arguments), ChildProcess::Output::kPipe, spawnError);
  if (!child) {
    error = "the ARP helper " + path + " cannot be started: " + std::strerror(spawnError);
    return false;
  }
  // Fresh flags each run: a reader of an earlier run never shares them.
  stop_ = std::make_shared<std::atomic<bool>>(false);
  finished_ = std::make_shared<std::atomic<bool>>(false);
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(LinkListenProtocol::LifetimeMs(arguments)) + kBeyondLifetime;
  try {
    // The thread owns the child, its own copies of the flags and the handlers, so it uses nothing
    // that a later Start replaces.
    reader_ = std::thread([child = std::make_shared<ChildProcess>(std::move(*child)), stop = stop_,
                           finished = finished_, heard = std::move(heard), ended = std::move(ended), deadline,
                           adapter = arguments.interface, path] {
      LinkListenProtocol::Heard said;
      std::string fault;
      // said.Take checks each line against those before it; a non-empty refusal makes ReadLines
      // end with kFault, and the fault quotes up to 80 escaped characters of the line.
      const auto onLine = [&](std::string_view text, std::string& why) {
        const LinkListenProtocol::Line line = LinkListenProtocol::ParseLine(text);
        const std::string refusal = said.Take(line);
        if (!refusal.empty()) {
          why = refusal + ": " + UntrustedText::Escaped(text, 80);
          return false;
        }
        if (line.kind != LinkListenProtocol::Line::Kind::kDone && heard) heard(line);
        return true;
      };
      const ChildProcess::ReadEnd end =
          child->ReadLines(LinkListenProtocol::kMaxLineBytes, deadline, stop.get(), onLine, fault);
      // Stopped, past the deadline or faulty: the helper may still run, so it is killed before
      // reaping.
      if (end != ChildProcess::ReadEnd::kEnd) child->Kill();
      const auto [status, killed] =
          child->Reap(end == ChildProcess::ReadEnd::kEnd ? kExitGrace : Clock::duration::zero());
      std::string problem;
      if (end == ChildProcess::ReadEnd::kFault) {
        problem = "The listening helper wrote a line that is not understood (" + fault +
                  "), so devices heard after it are missing: discover again.";
      } else if (end == ChildProcess::ReadEnd::kDeadline || killed) {
        problem = "The listening helper stopped answering, so devices heard after it are missing: discover again.";
      } else {
        problem = Verdict(status, child->ErrorLine(), said.Done(), adapter, path);
      }
      // After Stop no handler is called. finished is set last, so Running stays true while ended
      // runs.
      if (end != ChildProcess::ReadEnd::kStopped && !*stop && ended) ended(std::move(problem));
      *finished = true;
    });
  } catch (const std::system_error& e) {
    *finished_ = true;
    // finished is set so that Running reports false when no thread was made.
    error = std::string("no thread to read the ARP helper: ") + e.what();
    return false;
  }
  return true;
}

void HelperLinkListener::Stop() {
  *stop_ = true;
  if (reader_.joinable()) reader_.join();
}
