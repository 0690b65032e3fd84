#pragma once

#include <array>
#include <functional>
#include <memory>

class QSocketNotifier;

// SIGINT and SIGTERM as an event of the program's main thread, so that a
// program asked to stop still ends in order and releases what it holds (the
// unpacked vendor table) instead of leaving it on disk. The handler only notes
// the signal and writes one byte to a pipe, both async-signal-safe; a
// QSocketNotifier on the pipe's other end calls onSignal from the event loop.
//
// Contract: one instance at a time, made and destroyed on the thread of the
// Q(Core)Application, after that exists. onSignal runs on that thread, inside
// its event loop, once for each wake-up: a signal that comes while no loop runs
// waits in the pipe for the next one, and Caught() tells it at once. While the
// instance lives the two signals no longer end the program by themselves: its
// owner must, and soon. A signal found ignored stays ignored (a job that a
// script started in the background must not end on the terminal's Ctrl-C).
// The destructor restores the dispositions it found. When the pipe or a
// handler cannot be had, nothing changes: the signals end the program as before.
class TerminationSignals {
 public:
  explicit TerminationSignals(std::function<void(int signal)> onSignal);
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

  // The first of the two signals caught since this instance was made, 0 for
  // none. Any thread.
  int Caught() const;
  // What a shell reports for a program that signal ended: 128 + Caught(), or 0.
  int ExitCode() const;

 private:
  void Drain();

  std::function<void(int)> onSignal_;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::array<bool, 2> replaced_{};  // SIGINT's and SIGTERM's dispositions are this instance's
};
