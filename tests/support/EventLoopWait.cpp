/*
 * Runs a local QEventLoop for a set time; Until checks done() between 5 ms spins and stops at the
 * deadline.
 */
#include "support/EventLoopWait.h"

#include <QEventLoop>
#include <QTimer>

void EventLoopWait::Spin(std::chrono::milliseconds time) {
  QEventLoop loop;
  QTimer::singleShot(time, &loop, &QEventLoop::quit);
  loop.exec();
}

bool EventLoopWait::Until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // done() is checked before the deadline, so a condition that already holds returns true even
  // with a zero limit.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    Spin(std::chrono::milliseconds(5));
  }
  return true;
}
