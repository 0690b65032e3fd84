#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/Ipv4Address.h"
#include "scan/ScanProbe.h"

// What a range sweep's engine tells on its own threads, brought over to the
// thread this object lives on (the controller's). The engine's calls only
// append under a lock and, when nothing was pending, write one wake-up to an
// eventfd; the controller's thread takes what is pending in slices of its
// choosing, so a burst of thousands of answers costs the engine no wait and
// the event loop one turn per slice. Nothing crosses through Qt's event
// queue: its locks are invisible to the thread sanitizer build, this lock is
// not.
class RangeAnswers : public QObject, public ScanProbe::RangeSink {
 public:
  struct Answer {
    Ipv4Address address;
    ScanProbe::MacList macs;
  };
  struct End {
    std::string problem;
    std::size_t notAsked = 0;
    int error = 0;
  };
  struct Batch {
    std::vector<Answer> answers;  // in the order the engine told them
    std::size_t asked = 0;        // the engine's latest count
    // Only with the last answers: nothing is taken after it.
    std::optional<End> end;
  };

  // ready is called on this object's thread whenever something is pending.
  explicit RangeAnswers(std::function<void()> ready, QObject* parent = nullptr);
  ~RangeAnswers() override;

  // The engine's side, any thread.
  void Answered(Ipv4Address address, ScanProbe::MacList macs) override;
  void Asked(std::size_t asked) override;
  void Finished(std::string problem, std::size_t notAsked, int error) override;

  // This object's thread: at most `most` of the pending answers, oldest
  // first, with the end once no answer is left before it. When more are left,
  // ready is called again on a later turn of the event loop.
  Batch Take(std::size_t most);
  // The engine has told Finished (taken or not).
  bool Ended();
  // Waits until the engine has told Finished; false after timeout.
  bool WaitEnded(std::chrono::milliseconds timeout);
  // Nothing is called back any more (a controller that is going away).
  void Silence();
  // False when no eventfd could be had: nothing would ever be delivered.
  bool Usable() const { return notifier_ != nullptr; }

 private:
  // Under mutex_: one wake-up while something is pending.
  void WakeLocked();
  void Wakened();

  std::function<void()> ready_;
  std::mutex mutex_;
  std::condition_variable ended_;
  std::deque<Answer> answers_;
  std::size_t asked_ = 0;
  std::optional<End> end_;
  bool finished_ = false;  // Finished was told
  bool woken_ = false;     // a wake-up is written and not yet read
  const int wakeFd_;
  QSocketNotifier* notifier_ = nullptr;
};
