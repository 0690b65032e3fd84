#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Reverse DNS names looked up on a few threads of this object's own, since a
// look-up blocks (up to about a second per name server). Submit and Drop are
// called on the object's thread, and results come back there, one per
// submitted address unless Drop came first. The destructor joins the threads:
// it waits for the look-ups that are running (never more than `threads`), and
// nothing is called back after it.
class ReverseNameLookups : public QObject {
 public:
  // The PTR name of a dotted address, as the server sent it; empty for none.
  // Called on the pool's threads, several at once.
  using Lookup = std::function<std::string(const std::string& address)>;
  using Answered = std::function<void(const std::string& address, const std::string& name)>;

  ReverseNameLookups(Lookup lookup, std::size_t threads, QObject* parent = nullptr);
  ~ReverseNameLookups() override;

  void SetAnswered(Answered answered) { answered_ = std::move(answered); }
  void Submit(const std::string& address);
  // Forgets every look-up submitted so far: queued ones never run, results of
  // running ones are thrown away.
  void Drop();

 private:
  struct Job {
    unsigned generation = 0;
    std::string address;
  };
  struct Answer {
    unsigned generation = 0;
    std::string address;
    std::string name;
  };
  void Work();
  // Wakes the object's thread to deliver what is in answers_.
  void Wake();
  void DeliverAll();

  const Lookup lookup_;
  const std::size_t maxThreads_;
  Answered answered_;
  unsigned generation_ = 0;  // written on the object's thread only; jobs carry a copy

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  std::deque<Answer> answers_;
  const int wakeFd_;  // an eventfd the pool's threads write to
  QSocketNotifier* wakeNotifier_ = nullptr;
  std::size_t idle_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};
