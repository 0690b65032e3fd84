/*
 * Starts a program with posix_spawn in its own process group, with signals unblocked and at their
 * defaults, standard input on /dev/null, standard output piped or discarded and standard error
 * piped. SpawnSetup gathers the file actions and attributes and keeps the first error, so Spawn
 * checks once after all its steps. ReadLines then polls both pipes: it splits standard output into
 * lines for the handler and keeps only the first line of standard error. Reap, or the destructor,
 * waits for the child and kills its group once the grace period is over.
 */
#include "base/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

namespace {

// posix_spawn's attributes and file actions, destroyed on every path out.
class SpawnSetup {
 public:
  // Attributes are only initialised when the actions were; each Made flag records what the
  // destructor must destroy.
  SpawnSetup() {
    error_ = posix_spawn_file_actions_init(&actions_);
    if (error_ != 0) return;
    actionsMade_ = true;
    error_ = posix_spawnattr_init(&attributes_);
    attributesMade_ = error_ == 0;
  }
  ~SpawnSetup() {
    if (attributesMade_) posix_spawnattr_destroy(&attributes_);
    if (actionsMade_) posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Each step keeps the first error; 0 when every step so far went well.
  void Open(int fd, const char* path, int flags) {
    if (error_ == 0) error_ = posix_spawn_file_actions_addopen(&actions_, fd, path, flags, 0);
  }
  void Dup(int from, int to) {
    if (error_ == 0) error_ = posix_spawn_file_actions_adddup2(&actions_, from, to);
  }
  void OwnGroupDefaultSignals() {
    sigset_t none, defaults;
    sigemptyset(&none);
    // Handlers are reset by execve anyway; this is for what we ignore (SIGPIPE).
    sigfillset(&defaults);
    if (error_ == 0) error_ = posix_spawnattr_setsigmask(&attributes_, &none);
    if (error_ == 0) error_ = posix_spawnattr_setsigdefault(&attributes_, &defaults);
    // A group of 0 gives the child a new group whose id is its own pid, which is what Kill relies
    // on when it signals -pid.
    if (error_ == 0) error_ = posix_spawnattr_setpgroup(&attributes_, 0);
    if (error_ == 0) {
      error_ = posix_spawnattr_setflags(&attributes_,
                                        POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    }
  }
  int Error() const { return error_; }
  const posix_spawn_file_actions_t* Actions() const { return &actions_; }
  const posix_spawnattr_t* Attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attributes_{};
  bool actionsMade_ = false;
  bool attributesMade_ = false;
  int error_ = 0;
};

// Both ends are close-on-exec, so the child sees them only through the dup2 file actions onto 1
// and 2, and keeps no stray copy of a write end.
bool MakePipe(UniqueFd& read, UniqueFd& write, int& error) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error = errno;
    return false;
  }
  read.Reset(fds[0]);
  write.Reset(fds[1]);
  return true;
}

// The wait status of pid, blocking; 0 when it cannot be had (someone else reaped it).
int WaitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 0;
  }
  return status;
}

}  // namespace

std::optional<ChildProcess> ChildProcess::Spawn(const std::string& path, const std::vector<std::string>& args,
                                                Output output, int& error) {
  error = 0;
  UniqueFd errRead, errWrite, outRead, outWrite;
  // The standard error pipe is always made; the standard output pipe only for kPipe, so out_ stays
  // invalid otherwise.
  if (!MakePipe(errRead, errWrite, error)) return std::nullopt;
  if (output == Output::kPipe && !MakePipe(outRead, outWrite, error)) return std::nullopt;

  SpawnSetup setup;
  setup.Open(0, "/dev/null", O_RDONLY);
  if (output == Output::kPipe) setup.Dup(outWrite.Get(), 1);
  else setup.Open(1, "/dev/null", O_WRONLY);
  setup.Dup(errWrite.Get(), 2);
  setup.OwnGroupDefaultSignals();
  if (setup.Error() != 0) {
    error = setup.Error();
    return std::nullopt;
  }

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  // argv[0] is the path itself, then the args, then the null terminator, hence the reserve of size
  // + 2.
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  ChildProcess child;
  error = posix_spawn(&child.pid_, path.c_str(), setup.Actions(), setup.Attributes(), argv.data(), environ);
  if (error != 0) {
    // Resetting pid_ keeps the discarded child object from killing or reaping anything.
    child.pid_ = -1;
    return std::nullopt;
  }
  // The local write ends close when this returns, leaving the child and what it starts as the only
  // writers, so reads see end of file once they exit.
  child.out_ = std::move(outRead);
  child.err_ = std::move(errRead);
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)),
      pending_(std::move(other.pending_)),
      errorLine_(std::move(other.errorLine_)),
      errorLineDone_(other.errorLineDone_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // A child still unreaped here is killed at once (grace zero) before it is replaced.
    if (pid_ > 0) Reap(Clock::duration::zero());
    pid_ = std::exchange(other.pid_, -1);
    out_ = std::move(other.out_);
    err_ = std::move(other.err_);
    pending_ = std::move(other.pending_);
    errorLine_ = std::move(other.errorLine_);
    errorLineDone_ = other.errorLineDone_;
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) Reap(Clock::duration::zero());
}

ChildProcess::ReadEnd ChildProcess::ReadLines(std::size_t maxLine, Clock::time_point deadline,
                                              const std::atomic<bool>* stop, const LineHandler& onLine,
                                              std::string& fault) {
  const auto tooLong = [&] { fault = "a line of over " + std::to_string(maxLine) + " bytes"; };
  char buffer[512];
  while (out_.Valid() || err_.Valid()) {
    if (stop != nullptr && stop->load()) return ReadEnd::kStopped;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return ReadEnd::kDeadline;
    // Rounded up, so a deadline 0.3 ms away still waits 1 ms instead of spinning at 0; the wait is
    // capped at 100 ms so stop is checked often.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    // An invalid descriptor (-1) is skipped by poll.
    pollfd fds[2] = {{out_.Get(), POLLIN, 0}, {err_.Get(), POLLIN, 0}};
    const int ready = poll(fds, 2, static_cast<int>(std::min<long long>(left, 100)));
    if (ready < 0 && errno != EINTR) {
      fault = std::string("poll: ") + std::strerror(errno);
      return ReadEnd::kFault;
    }
    if (ready <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      UniqueFd& fd = i == 0 ? out_ : err_;
      const ssize_t n = read(fd.Get(), buffer, sizeof buffer);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      // End of file or a read error closes that pipe; the loop ends once both are closed.
      if (n <= 0) {
        fd.Reset();
        continue;
      }
      const std::string_view got(buffer, static_cast<std::size_t>(n));
      // Standard error: only the bytes before the first newline are kept, up to kMaxErrorLine;
      // later bytes are read and dropped.
      if (i == 1) {
        for (char c : got) {
          if (errorLineDone_) break;
          if (c == '\n') errorLineDone_ = true;
          else if (errorLine_.size() < kMaxErrorLine) errorLine_ += c;
        }
        continue;
      }
      pending_.append(got);
      std::size_t begin = 0;
      // Each complete line is handed over; e.g. pending "ab\ncd" gives the line "ab" and leaves
      // "cd" for the next read.
      for (std::size_t end; (end = pending_.find('\n', begin)) != std::string::npos; begin = end + 1) {
        if (end - begin > maxLine) {
          tooLong();
          return ReadEnd::kFault;
        }
        if (!onLine(std::string_view(pending_).substr(begin, end - begin), fault)) return ReadEnd::kFault;
      }
      pending_.erase(0, begin);
      // A partial line already over maxLine can only grow, so it faults now instead of buffering
      // more.
      if (pending_.size() > maxLine) {
        tooLong();
        return ReadEnd::kFault;
      }
    }
  }
  return ReadEnd::kEnd;
}

void ChildProcess::Kill() const {
  if (pid_ > 0) kill(-pid_, SIGKILL);
}

ChildProcess::Exit ChildProcess::Reap(Clock::duration grace) {
  Exit exit;
  if (pid_ <= 0) return exit;
  // Polls with WNOHANG every 5 ms until grace has passed; a zero grace tries once and then kills.
  const Clock::time_point until = Clock::now() + grace;
  for (;;) {
    int status = 0;
    const pid_t got = waitpid(pid_, &status, WNOHANG);
    // Any error other than EINTR, such as a child reaped elsewhere, ends the wait with status 0
    // and nothing killed.
    if (got == pid_ || (got < 0 && errno != EINTR)) {
      exit.status = got == pid_ ? status : 0;
      pid_ = -1;
      return exit;
    }
    if (Clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  exit.killed = true;
  Kill();
  exit.status = WaitFor(pid_);
  pid_ = -1;
  return exit;
}
