#include "discovery/ReverseNameLookups.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <system_error>
#include <utility>

ReverseNameLookups::ReverseNameLookups(Lookup lookup, std::size_t threads, QObject* parent)
    : QObject(parent),
      lookup_(std::move(lookup)),
      maxThreads_(threads == 0 ? 1 : threads),
      wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (wakeFd_ < 0) return;
  wakeNotifier_ = new QSocketNotifier(static_cast<qintptr>(wakeFd_), QSocketNotifier::Read, this);
  connect(wakeNotifier_, &QSocketNotifier::activated, this, &ReverseNameLookups::DeliverAll);
}

ReverseNameLookups::~ReverseNameLookups() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

void ReverseNameLookups::Submit(const std::string& address) {
  bool start = false;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(Job{generation_, address});
    start = idle_ == 0 && threads_.size() < maxThreads_;
  }
  // Threads start as work comes and stay for the object's life.
  if (start) {
    try {
      threads_.emplace_back([this] { Work(); });
      return;
    } catch (const std::system_error&) {
      // No thread to be had (a process limit): a thread already running takes
      // the job in its turn; with none, the address is told it has no name.
      if (threads_.empty()) {
        std::lock_guard lock(mutex_);
        queue_.clear();
        answers_.push_back(Answer{generation_, address, std::string()});
        Wake();
        return;
      }
    }
  }
  wake_.notify_one();
}

void ReverseNameLookups::Wake() {
  if (wakeFd_ < 0) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
}

void ReverseNameLookups::Drop() {
  std::lock_guard lock(mutex_);
  ++generation_;
  queue_.clear();
}

void ReverseNameLookups::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (stopping_) return;
    Job job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    std::string name = lookup_ ? lookup_(job.address) : std::string();
    lock.lock();
    answers_.push_back(Answer{job.generation, std::move(job.address), std::move(name)});
    // The results go back through a queue of our own and a wake-up on a
    // descriptor, never through Qt's event queue from this thread: Qt's locks
    // are invisible to the thread sanitizer build of ours.
    Wake();
  }
}

void ReverseNameLookups::DeliverAll() {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t read = ::read(wakeFd_, &count, sizeof count);
  std::deque<Answer> answers;
  {
    std::lock_guard lock(mutex_);
    answers.swap(answers_);
  }
  const unsigned generation = generation_;
  for (const Answer& answer : answers) {
    // The callback may Drop: what is left of this batch is then stale.
    if (answer.generation != generation_ || generation != generation_ || !answered_) continue;
    Answered answered = answered_;
    answered(answer.address, answer.name);
  }
}
