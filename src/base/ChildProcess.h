#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/UniqueFd.h"

// A program we start and whose output we read as untrusted lines: the ARP
// helper, and anything like it later. It runs in a process group of its own
// (so that ending it ends whatever it started) with every standard signal at
// its default and none blocked, whichever of our threads starts it; standard
// input is /dev/null, standard output a pipe to us or /dev/null, standard
// error a pipe to us. Owned by one thread at a time; the object reaps the
// child (killing its group first) when destroyed unreaped.
class ChildProcess {
 public:
  using Clock = std::chrono::steady_clock;

  enum class Output { kPipe, kDiscard };
  // What ReadLines stopped on.
  enum class ReadEnd { kEnd, kDeadline, kStopped, kFault };
  // Called for each line of standard output, without its newline; false, with
  // a reason in fault, stops the reading.
  using LineHandler = std::function<bool(std::string_view line, std::string& fault)>;

  // The wait status of a reaped child (WIFEXITED...), and whether it had to be
  // killed first. A child someone else reaped reads as status 0.
  struct Exit {
    int status = 0;
    bool killed = false;
  };

  // At most this many bytes of the first line of standard error are kept.
  static constexpr std::size_t kMaxErrorLine = 200;

  // Starts path with args (without the program name). nullopt with the errno
  // in error when it cannot be started (ENOENT: no such program).
  static std::optional<ChildProcess> Spawn(const std::string& path, const std::vector<std::string>& args, Output output,
                                           int& error);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t Pid() const { return pid_; }

  // Reads both pipes until both have ended, handing each line of standard
  // output to onLine; a line longer than maxLine bytes is a fault. Keeps the
  // first line of standard error (ErrorLine) and reads the rest only to drop
  // it, so that the child never blocks on a full pipe. Returns at deadline, or
  // within 100 ms once *stop (when given) is true; the child is left running
  // then: Kill or Reap it. fault says what went wrong on kFault. A last line
  // without its newline is no line: the child ended in the middle of it.
  ReadEnd ReadLines(std::size_t maxLine, Clock::time_point deadline, const std::atomic<bool>* stop,
                    const LineHandler& onLine, std::string& fault);
  // The first line of standard error read so far, without its newline.
  const std::string& ErrorLine() const { return errorLine_; }

  // SIGKILL to the child's process group; nothing once it is reaped.
  void Kill() const;
  // Waits up to grace for the child to end by itself, then kills its group
  // and waits for it. Once.
  Exit Reap(Clock::duration grace);

 private:
  ChildProcess() = default;

  pid_t pid_ = -1;  // -1 once reaped
  UniqueFd out_;    // invalid when standard output went to /dev/null, or has ended
  UniqueFd err_;
  std::string pending_;
  std::string errorLine_;
  bool errorLineDone_ = false;
};
