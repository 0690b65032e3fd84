/*
 * Tests ChildProcess against real /bin/sh children. A child's standard output is read line by line
 * through ReadLines, which has a line-length limit, a deadline, an optional stop flag and a
 * handler that may refuse a line. The tests also cover the first line of standard error, killing
 * and reaping, the process group and signal state the child starts with, and cleanup when a
 * ChildProcess is destroyed. ProcessState checks that no child is left and that the count of open
 * descriptors is back where it started.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/ChildProcess.h"
#include "support/ProcessState.h"

// Small real children (/bin/sh and the tools every system has); nothing here
// touches a network.
namespace {

using namespace std::chrono_literals;
using Clock = ChildProcess::Clock;

// On a failed spawn this records a test failure showing the script and error, then returns an
// empty optional, so callers follow it with ASSERT_TRUE.
std::optional<ChildProcess> Shell(const std::string& script,
                                  ChildProcess::Output output = ChildProcess::Output::kPipe) {
  int error = 0;
  auto child = ChildProcess::Spawn("/bin/sh", {"-c", script}, output, error);
  EXPECT_TRUE(child) << script << ": " << error;
  return child;
}

// The outcome of ReadAll: how reading ended, each line handed over, and the fault text.
struct Read {
  ChildProcess::ReadEnd end;
  std::vector<std::string> lines;
  std::string fault;
};

// The handler accepts every line. stop may be null, meaning only the deadline or the child's end
// stops reading.
Read ReadAll(ChildProcess& child, std::size_t maxLine = 128, Clock::duration within = 10s,
             const std::atomic<bool>* stop = nullptr) {
  Read read;
  read.end = child.ReadLines(
      maxLine, Clock::now() + within, stop,
      [&](std::string_view line, std::string&) {
        read.lines.emplace_back(line);
        return true;
      },
      read.fault);
  return read;
}

// Gone, or a zombie nobody reaps (a container's first process may not).
bool Dead(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  // The state field is taken after the last ')' because the command name inside the parentheses
  // may itself hold spaces or ')'. For "123 (sh) Z 1", close is 7 and text[9] is 'Z'.
  const std::size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

TEST(ChildProcess, HandsOverEachWholeLineAndReapsTheExitStatus) {
  // Counted before the child exists, so the check after the block shows its pipes were closed.
  const int before = ProcessState::OpenDescriptors();
  {
    // The child prints "one", "two", an empty line and an unterminated "three", then exits with
    // status 3.
    auto child = Shell("printf 'one\\ntwo\\n\\nthree'; exit 3");
    ASSERT_TRUE(child);
    const Read read = ReadAll(*child);
    EXPECT_EQ(read.end, ChildProcess::ReadEnd::kEnd);
    // A last line cut short by the child's end is not a line.
    EXPECT_EQ(read.lines, (std::vector<std::string>{"one", "two", ""}));
    // The child has already exited, so Reap gets its status within the second and does not kill
    // it.
    const ChildProcess::Exit exit = child->Reap(1s);
    EXPECT_FALSE(exit.killed);
    EXPECT_TRUE(WIFEXITED(exit.status));
    EXPECT_EQ(WEXITSTATUS(exit.status), 3);
  }
  EXPECT_TRUE(ProcessState::NoChildLeft());
  EXPECT_EQ(ProcessState::OpenDescriptors(), before);
}

TEST(ChildProcess, ALineTooLongOrRefusedIsAFault) {
  struct Case {
    const char* script;
    const char* refuse;  // the line the handler refuses, or nothing
    std::vector<std::string> lines;
    const char* fault;
  };
  // The maximum line length is 16. A 20-byte line is a fault before "after" arrives. In the second
  // case the fault comes from length alone while the child still sleeps. Exactly 16 bytes passes.
  // A refused "bad" stops reading before "c", and the handler's reason becomes the fault.
  const Case cases[] = {
      {"printf '%020d\\n' 0; printf 'after\\n'", nullptr, {}, "a line of over 16 bytes"},
      {"printf 'ok\\n%020d' 0; sleep 5", nullptr, {"ok"}, "a line of over 16 bytes"},
      {"printf '%016d\\n' 0", nullptr, {"0000000000000000"}, ""},
      {"printf 'a\\nbad\\nc\\n'", "bad", {"a"}, "refused bad"},
  };
  for (const Case& c : cases) {
    auto child = Shell(c.script);
    ASSERT_TRUE(child);
    std::vector<std::string> lines;
    std::string fault;
    const ChildProcess::ReadEnd end = child->ReadLines(
        16, Clock::now() + 10s, nullptr,
        [&](std::string_view line, std::string& why) {
          if (c.refuse != nullptr && line == c.refuse) {
            why = "refused " + std::string(line);
            return false;
          }
          lines.emplace_back(line);
          return true;
        },
        fault);
    // An empty expected fault means the read ended cleanly at the child's end.
    EXPECT_EQ(end, *c.fault ? ChildProcess::ReadEnd::kFault : ChildProcess::ReadEnd::kEnd) << c.script;
    EXPECT_EQ(lines, c.lines) << c.script;
    EXPECT_EQ(fault, c.fault) << c.script;
  }
}

TEST(ChildProcess, KeepsTheFirstLineOfStandardErrorBoundedAndDrainsTheRest) {
  struct Case {
    const char* script;
    std::string errorLine;
  };
  // The second case writes 1000 x's with no newline, and only kMaxErrorLine of them are kept. With
  // no standard error at all, ErrorLine is empty.
  const Case cases[] = {
      {"printf 'first\\nsecond\\n' >&2; echo out", "first"},
      {"head -c 1000 /dev/zero | tr '\\0' x >&2; echo out", std::string(ChildProcess::kMaxErrorLine, 'x')},
      // Far more than a pipe holds: the child would block for ever were it not read.
      {"echo cannot >&2; head -c 1000000 /dev/zero >&2; echo out", "cannot"},
      {"echo out", ""},
  };
  for (const Case& c : cases) {
    auto child = Shell(c.script);
    ASSERT_TRUE(child);
    const Read read = ReadAll(*child);
    EXPECT_EQ(read.end, ChildProcess::ReadEnd::kEnd) << c.script;
    EXPECT_EQ(read.lines, std::vector<std::string>{"out"}) << c.script;
    EXPECT_EQ(child->ErrorLine(), c.errorLine) << c.script;
    // Exit status 0 shows the flooded child was never left blocked on a full pipe.
    EXPECT_EQ(WEXITSTATUS(child->Reap(1s).status), 0);
  }
}

TEST(ChildProcess, ADeadlineOrAStopLeavesItRunningForReapToKill) {
  auto late = Shell("exec sleep 30");
  ASSERT_TRUE(late);
  const Clock::time_point began = Clock::now();
  // The deadline ends the read after 200 ms, while the child would sleep for 30 s.
  EXPECT_EQ(ReadAll(*late, 128, 200ms).end, ChildProcess::ReadEnd::kDeadline);
  EXPECT_GE(Clock::now() - began, 200ms);
  // Reaching the deadline does not kill the child. Reap does that once its 50 ms wait runs out.
  EXPECT_FALSE(Dead(late->Pid()));
  const ChildProcess::Exit exit = late->Reap(50ms);
  EXPECT_TRUE(exit.killed);
  EXPECT_TRUE(WIFSIGNALED(exit.status));
  EXPECT_EQ(WTERMSIG(exit.status), SIGKILL);

  auto stopped = Shell("exec sleep 30");
  ASSERT_TRUE(stopped);
  std::atomic<bool> stop{false};
  // The flag is set from another thread after 100 ms, and ReadLines notices it long before its 30
  // s deadline.
  std::thread stopper([&] {
    std::this_thread::sleep_for(100ms);
    stop = true;
  });
  EXPECT_EQ(ReadAll(*stopped, 128, 30s, &stop).end, ChildProcess::ReadEnd::kStopped);
  stopper.join();
  stopped->Kill();
  // Kill has already sent SIGKILL, so a zero wait is enough to collect the status.
  EXPECT_EQ(WTERMSIG(stopped->Reap(0s).status), SIGKILL);
  EXPECT_TRUE(ProcessState::NoChildLeft());
}

TEST(ChildProcess, EndingItEndsWhatItStarted) {
  // The shell starts sleep in the background, prints its pid and waits for it, so the grandchild
  // holds the output pipe open.
  auto child = Shell("sleep 30 & echo $!; wait");
  ASSERT_TRUE(child);
  std::string grandchild;
  std::string fault;
  EXPECT_EQ(child->ReadLines(
                128, Clock::now() + 300ms, nullptr,
                [&](std::string_view line, std::string&) {
                  grandchild = line;
                  return true;
                },
                fault),
            ChildProcess::ReadEnd::kDeadline);  // the grandchild holds the pipe open
  ASSERT_FALSE(grandchild.empty());
  const pid_t pid = std::stoi(grandchild);
  EXPECT_FALSE(Dead(pid));
  // The grandchild is not this process's child, so its end can only be seen by polling /proc, for
  // up to 5 s.
  EXPECT_TRUE(child->Reap(0s).killed);
  const Clock::time_point until = Clock::now() + 5s;
  while (!Dead(pid) && Clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(Dead(pid));
}

TEST(ChildProcess, StartsInAGroupOfItsOwnWithDefaultSignalsAndStandardInputFromDevNull) {
  // What a caller's thread may have set must not reach the child.
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  // An ignored SIGPIPE and a blocked SIGUSR1 are set only around the spawn, and both are restored
  // at 618 and 619 so later tests see the old state.
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &previous), 0);
  sigset_t blocked, before;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &before), 0);

  // cat reports on itself, and because of exec that is the spawned child.
  auto child = Shell("exec cat /proc/self/stat /proc/self/status");
  ASSERT_TRUE(child);
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &before, nullptr), 0);
  ASSERT_EQ(sigaction(SIGPIPE, &previous, nullptr), 0);
  const Read read = ReadAll(*child, 4096);
  EXPECT_EQ(read.end, ChildProcess::ReadEnd::kEnd);
  ASSERT_FALSE(read.lines.empty());
  const std::string& stat = read.lines[0];
  const std::size_t close = stat.rfind(')');
  ASSERT_NE(close, std::string::npos);
  // After ") S ppid pgrp".
  std::istringstream fields(stat.substr(close + 2));
  std::string state;
  pid_t ppid = 0, group = 0;
  fields >> state >> ppid >> group;
  // A process group equal to the child's pid makes the child the leader of its own group.
  EXPECT_EQ(group, child->Pid());
  std::map<std::string, unsigned long long> masks;
  for (const std::string& line : read.lines) {
    if (line.rfind("SigBlk:", 0) == 0 || line.rfind("SigIgn:", 0) == 0) {
      // In a line such as "SigBlk:\t0000000000010000", the first six characters are the name and
      // the hexadecimal mask starts at index 7.
      masks[line.substr(0, 6)] = std::stoull(line.substr(7), nullptr, 16);
    }
  }
  ASSERT_EQ(masks.size(), 2u);
  EXPECT_EQ(masks["SigBlk"], 0u);
  // Signals 1 to 31; glibc keeps its own real-time ones (32, 33) ignored across posix_spawn.
  EXPECT_EQ(masks["SigIgn"] & 0x7FFFFFFFu, 0u);
  child->Reap(1s);

  // cat reads end of file at once from /dev/null, so "end" follows directly.
  auto input = Shell("readlink /proc/self/fd/0; cat; echo end");
  ASSERT_TRUE(input);
  EXPECT_EQ(ReadAll(*input).lines, (std::vector<std::string>{"/dev/null", "end"}));
}

TEST(ChildProcess, StandardOutputCanGoToDevNull) {
  // kDiscard drops standard output, but standard error is still read for ErrorLine.
  auto child = Shell("echo out; echo err >&2", ChildProcess::Output::kDiscard);
  ASSERT_TRUE(child);
  const Read read = ReadAll(*child);
  EXPECT_EQ(read.end, ChildProcess::ReadEnd::kEnd);
  EXPECT_TRUE(read.lines.empty());
  EXPECT_EQ(child->ErrorLine(), "err");
  EXPECT_EQ(WEXITSTATUS(child->Reap(1s).status), 0);
}

TEST(ChildProcess, AProgramThatIsNotThereIsAnErrno) {
  int error = 0;
  // Spawn reports failure through its return value and leaves the errno value in error. No child
  // is left behind.
  EXPECT_FALSE(ChildProcess::Spawn("/nonexistent/vantrel-test-program", {}, ChildProcess::Output::kPipe, error));
  EXPECT_EQ(error, ENOENT);
  EXPECT_TRUE(ProcessState::NoChildLeft());
}

TEST(ChildProcess, OneLeftUnreapedIsKilledAndReapedWhenDestroyed) {
  const int before = ProcessState::OpenDescriptors();
  std::optional<ChildProcess> moved;
  {
    auto child = Shell("exec sleep 30");
    ASSERT_TRUE(child);
    // Only the moved-to object may end the child. The moved-from one is destroyed here and must
    // leave it running.
    moved = std::move(child);
  }
  // The moved-from one owned nothing to end.
  ASSERT_TRUE(moved);
  EXPECT_FALSE(Dead(moved->Pid()));
  moved.reset();
  EXPECT_TRUE(ProcessState::NoChildLeft());
  EXPECT_EQ(ProcessState::OpenDescriptors(), before);
}

}  // namespace
