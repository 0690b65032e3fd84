/*
 * Queues a range sweep's events under mutex_ from any thread and wakes this object's thread
 * through an eventfd that a QSocketNotifier watches. woken_ allows one unread wake-up at a time.
 * Take drains a slice, wakes again when answers remain, and hands over the end only once the queue
 * is empty. finished_ stops further appends and releases WaitEnded.
 */
#include "scan/RangeAnswers.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <utility>

RangeAnswers::RangeAnswers(std::function<void()> ready, QObject* parent)
    : QObject(parent), ready_(std::move(ready)), wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  // Without an eventfd there is no notifier: Usable is false and WakeLocked writes nothing.
  if (wakeFd_ < 0) return;
  notifier_ = new QSocketNotifier(static_cast<qintptr>(wakeFd_), QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &RangeAnswers::Wakened);
}

RangeAnswers::~RangeAnswers() {
  delete notifier_;
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

void RangeAnswers::Answered(Ipv4Address address, ScanProbe::MacList macs) {
  const std::lock_guard lock(mutex_);
  if (finished_) return;
  answers_.push_back(Answer{address, std::move(macs)});
  WakeLocked();
}

void RangeAnswers::Asked(std::size_t asked) {
  const std::lock_guard lock(mutex_);
  // Counts not above the last one are dropped, so the reported progress never goes backward.
  if (finished_ || asked <= asked_) return;
  asked_ = asked;
  WakeLocked();
}

void RangeAnswers::Finished(std::string problem, std::size_t notAsked, int error) {
  const std::lock_guard lock(mutex_);
  if (finished_) return;
  finished_ = true;
  end_ = End{std::move(problem), notAsked, error};
  WakeLocked();
  // Under the lock: a controller that sees finished_ may free this at once.
  ended_.notify_all();
}

void RangeAnswers::WakeLocked() {
  if (woken_ || wakeFd_ < 0) return;
  woken_ = true;
  const std::uint64_t one = 1;
  // The eventfd adds up what is written, and Wakened's single read takes the whole count, so one
  // read clears any number of writes.
  [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
}

RangeAnswers::Batch RangeAnswers::Take(std::size_t most) {
  Batch batch;
  const std::lock_guard lock(mutex_);
  const std::size_t count = std::min(most, answers_.size());
  batch.answers.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    batch.answers.push_back(std::move(answers_.front()));
    answers_.pop_front();
  }
  batch.asked = asked_;
  if (answers_.empty()) {
    // Exchanged, so the end is handed over in one batch only.
    batch.end = std::exchange(end_, std::nullopt);
  } else {
    // The rest on a later turn, after whatever else the loop has to do.
    WakeLocked();
  }
  return batch;
}

bool RangeAnswers::Ended() {
  const std::lock_guard lock(mutex_);
  return finished_;
}

bool RangeAnswers::WaitEnded(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return ended_.wait_for(lock, timeout, [this] { return finished_; });
}

void RangeAnswers::Silence() {
  // The eventfd stays open and the engine's calls still queue; they are just never delivered.
  ready_ = nullptr;
  if (notifier_) notifier_->setEnabled(false);
}

void RangeAnswers::Wakened() {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t read = ::read(wakeFd_, &count, sizeof count);
  {
    const std::lock_guard lock(mutex_);
    // Cleared before ready runs, so an answer queued during ready, or left by Take, writes a fresh
    // wake-up.
    woken_ = false;
  }
  // A copy: what it calls may replace this object (a new sweep started from
  // the end of this one).
  const std::function<void()> ready = ready_;
  if (ready) ready();
}
