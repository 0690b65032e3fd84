#pragma once

#include <chrono>
#include <functional>

// Lets the test thread's event loop run, for tests of objects that work
// through it (sockets, timers): for a time, or until a condition holds.
class EventLoopWait {
 public:
  static void Spin(std::chrono::milliseconds time);
  // Spins in 5 ms steps until done() holds; false when limit passed first.
  static bool Until(const std::function<bool()>& done, std::chrono::milliseconds limit);
};
