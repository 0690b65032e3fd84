#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <thread>
#include <vector>

#include "toolkit/TerminationSignals.h"

namespace {
// The event loop's turns until seen holds count signals, for at most two seconds.
bool Delivered(const std::vector<int>& seen, std::size_t count) {
  QDeadlineTimer deadline(2000);
  while (seen.size() < count && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  return seen.size() >= count;
}

void Counted(int) {}

TEST(TerminationSignals, TurnsBothSignalsIntoAnEventAndKeepsTheFirst) {
  std::vector<int> seen;
  const TerminationSignals stops([&](int signal) { seen.push_back(signal); });
  EXPECT_EQ(stops.Caught(), 0);
  EXPECT_EQ(stops.ExitCode(), 0);

  // Taken on another thread, as the kernel may choose for a signal sent to
  // the process: the process lives on, and the owner hears of it on its own
  // thread, from the event loop. The thread raises it on itself, so that the
  // handler has run when it ends: a signal the kernel hands to a thread of its
  // choice can wait unhandled where handlers are deferred, as ThreadSanitizer
  // defers them, and the test would then time the checker, not the program.
  std::thread([] { ::raise(SIGTERM); }).join();
  EXPECT_EQ(stops.Caught(), SIGTERM);
  EXPECT_EQ(stops.ExitCode(), 128 + SIGTERM);
  EXPECT_TRUE(seen.empty());
  ASSERT_TRUE(Delivered(seen, 1));
  EXPECT_EQ(seen, std::vector<int>{SIGTERM});

  ASSERT_EQ(::raise(SIGINT), 0);
  ASSERT_TRUE(Delivered(seen, 2));
  EXPECT_EQ(seen.back(), SIGTERM);  // the first one stays the one that counts
  EXPECT_EQ(stops.ExitCode(), 143);
}

TEST(TerminationSignals, LeavesAnIgnoredSignalIgnoredAndRestoresWhatItFound) {
  // SIGTERM ignored from the start (as SIGINT is for a job a script started in
  // the background), SIGINT handled by somebody else.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction counted {};
  counted.sa_handler = Counted;
  struct sigaction oldTerm {};
  struct sigaction oldInt {};
  ASSERT_EQ(::sigaction(SIGTERM, &ignore, &oldTerm), 0);
  ASSERT_EQ(::sigaction(SIGINT, &counted, &oldInt), 0);
  {
    std::vector<int> seen;
    const TerminationSignals stops([&](int signal) { seen.push_back(signal); });
    EXPECT_EQ(stops.Caught(), 0);
    ASSERT_EQ(::raise(SIGTERM), 0);
    EXPECT_EQ(stops.Caught(), 0);
    ASSERT_EQ(::raise(SIGINT), 0);
    ASSERT_TRUE(Delivered(seen, 1));
    EXPECT_EQ(seen, std::vector<int>{SIGINT});
    EXPECT_EQ(stops.ExitCode(), 130);
  }
  struct sigaction now {};
  ASSERT_EQ(::sigaction(SIGTERM, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
  ASSERT_EQ(::sigaction(SIGINT, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, &Counted);
  ASSERT_EQ(::sigaction(SIGTERM, &oldTerm, nullptr), 0);
  ASSERT_EQ(::sigaction(SIGINT, &oldInt, nullptr), 0);

  // A new instance starts with nothing caught.
  const TerminationSignals next([](int) {});
  EXPECT_EQ(next.Caught(), 0);
}
}  // namespace
