#include "toolkit/TerminationSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>

namespace {
constexpr std::array<int, 2> kSignals{SIGINT, SIGTERM};

static_assert(std::atomic<int>::is_always_lock_free, "the handler may only touch lock-free atomics");
std::atomic<int> caught{0};
// The pipe lives as long as the process: a handler running on another thread
// while an instance goes may still write to it, and must never find its
// number closed or reused.
std::atomic<int> wakeWrite{-1};
std::atomic<int> wakeRead{-1};
struct sigaction previous[kSignals.size()];

void Handle(int signal) {
  const int savedErrno = errno;
  int none = 0;
  caught.compare_exchange_strong(none, signal);
  const unsigned char byte = static_cast<unsigned char>(signal);
  // A full pipe already holds a wake-up, and a handler can do nothing else about a failure.
  [[maybe_unused]] const ssize_t written = ::write(wakeWrite.load(), &byte, 1);
  errno = savedErrno;
}

bool OpenPipe() {
  if (wakeRead.load() >= 0) return true;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  wakeRead.store(ends[0]);
  wakeWrite.store(ends[1]);
  return true;
}
}  // namespace

TerminationSignals::TerminationSignals(std::function<void(int)> onSignal) : onSignal_(std::move(onSignal)) {
  if (!OpenPipe()) return;
  caught.store(0);
  Drain();
  notifier_ = std::make_unique<QSocketNotifier>(wakeRead.load(), QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] {
    Drain();
    if (onSignal_) onSignal_(caught.load());
  });
  struct sigaction action {};
  action.sa_handler = Handle;
  // Calls of other threads go on after the handler instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  if (::sigemptyset(&action.sa_mask) != 0) return;
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    if (::sigaction(kSignals[i], nullptr, &previous[i]) != 0) continue;
    // A signal the program was started ignoring (SIGINT, for a job a script
    // started in the background) stays ignored, as it was meant to be.
    if ((previous[i].sa_flags & SA_SIGINFO) == 0 && previous[i].sa_handler == SIG_IGN) continue;
    if (::sigaction(kSignals[i], &action, nullptr) == 0) replaced_[i] = true;
  }
}

TerminationSignals::~TerminationSignals() {
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    if (replaced_[i]) ::sigaction(kSignals[i], &previous[i], nullptr);
  }
}

int TerminationSignals::Caught() const { return caught.load(); }

int TerminationSignals::ExitCode() const {
  const int signal = Caught();
  return signal == 0 ? 0 : 128 + signal;
}

void TerminationSignals::Drain() {
  unsigned char bytes[64];
  while (::read(wakeRead.load(), bytes, sizeof bytes) > 0) {
  }
}
