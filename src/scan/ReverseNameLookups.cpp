/*
 * Runs a lookup function on up to maxThreads_ threads, started as work comes, and posts each
 * result back to this object's thread. Drop raises generation_, so results of jobs queued before
 * it are discarded in Deliver. The destructor clears the queue, wakes every thread and joins them.
 */
#include "scan/ReverseNameLookups.h"

#include <utility>

ReverseNameLookups::ReverseNameLookups(Lookup lookup, std::size_t threads, QObject* parent)
    : QObject(parent), lookup_(std::move(lookup)), maxThreads_(threads == 0 ? 1 : threads) {}

ReverseNameLookups::~ReverseNameLookups() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  // Results posted before the join die with this object's pending events.
}

void ReverseNameLookups::Submit(const std::string& address) {
  bool start = false;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(Job{generation_, address});
    // A new thread starts only when none is idle and the cap is not reached; otherwise an idle one
    // is woken.
    start = idle_ == 0 && threads_.size() < maxThreads_;
  }
  // Threads start as work comes and stay for the object's life.
  if (start) {
    threads_.emplace_back([this] { Work(); });
  } else {
    wake_.notify_one();
  }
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
    // The lookup runs unlocked, so submitting and other workers go on meanwhile; a missing lookup
    // yields an empty name.
    std::string name = lookup_ ? lookup_(job.address) : std::string();
    QMetaObject::invokeMethod(
        this,
        [this, generation = job.generation, address = std::move(job.address), name = std::move(name)] {
          Deliver(generation, address, name);
        },
        Qt::QueuedConnection);
    lock.lock();
  }
}

void ReverseNameLookups::Deliver(unsigned generation, const std::string& address, const std::string& name) {
  // Runs on this object's thread: a result from before the last Drop, or with no receiver set, is
  // dropped; the receiver is copied before it is called.
  if (generation != generation_ || !answered_) return;
  Answered answered = answered_;
  answered(address, name);
}
