#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <vector>

#include "helper/AdapterLock.h"
#include "link/ArpHelperProtocol.h"

// Claims are abstract unix socket names: nothing is sent anywhere. The index
// is none a real adapter of this machine has, so that a helper running here
// never meets the test's claims.
namespace {
using Clock = std::chrono::steady_clock;

int TestAdapter() { return 2000000000 + static_cast<int>(::getpid() % 100000); }

std::optional<AdapterLock> Take(AdapterLock::Kind kind, std::chrono::milliseconds wait, int& error) {
  return AdapterLock::Take(TestAdapter(), kind, Clock::now() + wait, error);
}

TEST(AdapterLock, OneSweepAtATimeTheNextWaitsThenIsRefused) {
  int error = -1;
  std::optional<AdapterLock> first = Take(AdapterLock::Kind::kSweep, std::chrono::milliseconds(0), error);
  ASSERT_TRUE(first) << error;
  const Clock::time_point began = Clock::now();
  EXPECT_FALSE(Take(AdapterLock::Kind::kSweep, std::chrono::milliseconds(200), error));
  EXPECT_EQ(error, EBUSY);
  EXPECT_GE(Clock::now() - began, std::chrono::milliseconds(150)) << "refused without waiting";
  // Another adapter is not taken; look-ups are claimed apart from the sweep.
  EXPECT_TRUE(AdapterLock::Take(TestAdapter() + 1, AdapterLock::Kind::kSweep, Clock::now(), error)) << error;
  EXPECT_TRUE(Take(AdapterLock::Kind::kLookUp, std::chrono::milliseconds(0), error)) << error;

  first.reset();  // as the kernel does when the helper ends
  EXPECT_TRUE(Take(AdapterLock::Kind::kSweep, std::chrono::milliseconds(0), error)) << error;
}

TEST(AdapterLock, AsManyLookUpsAsTheProtocolAllowsThenTheNextIsRefused) {
  std::vector<AdapterLock> held;
  int error = -1;
  for (int n = 0; n < ArpHelperProtocol::kMaxLookUps; ++n) {
    std::optional<AdapterLock> lock = Take(AdapterLock::Kind::kLookUp, std::chrono::milliseconds(0), error);
    ASSERT_TRUE(lock) << n << ": " << error;
    held.push_back(std::move(*lock));
  }
  EXPECT_FALSE(Take(AdapterLock::Kind::kLookUp, std::chrono::milliseconds(50), error));
  EXPECT_EQ(error, EBUSY);
  held.pop_back();
  EXPECT_TRUE(Take(AdapterLock::Kind::kLookUp, std::chrono::milliseconds(50), error)) << error;
}
}  // namespace
