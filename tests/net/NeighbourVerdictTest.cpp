/*
 * Checks NeighbourResolver::Judge. Judge turns three inputs into a verdict: a neighbour-table
 * state, the time since the kernel last confirmed the entry, and the time since the call began.
 * The verdict says whether the entry answers the call and whether it is kept in use; otherwise it
 * says how long to wait. The first test walks a table of states under default and shortened
 * timers. The second feeds absurd and negative timers and checks only that the wait stays bounded.
 */
#include <gtest/gtest.h>
#include <linux/neighbour.h>

#include <optional>

#include "net/NeighbourResolver.h"

namespace {
using std::chrono::milliseconds;
using Timers = NeighbourResolver::KernelTimers;

// The kernel's defaults: base_reachable_time 30 s, delay_first_probe_time 5 s,
// ucast_solicit 3 and mcast_solicit 3 requests retrans_time 1 s apart.
const Timers kDefaults;

// With no entry the sum uses multicast requests instead: (1 multicast + 1 application) x 200 ms =
// 400 ms, plus the 500 ms margin, as the quick resolution row expects.
Timers Quick() {
  Timers t;
  t.baseReachable = milliseconds(2000);
  t.delayFirstProbe = milliseconds(1000);
  t.retransmit = milliseconds(200);
  t.unicastProbes = 2;
  t.multicastProbes = 1;
  t.applicationProbes = 1;
  return t;
}

TEST(NeighbourVerdict, AnEntryCountsOnlyWhenTheKernelConfirmedItDuringTheCall) {
  // confirmedAgo is how long before now the kernel confirmed the entry (empty when unknown),
  // sinceStart how long ago the call began.
  struct Case {
    const char* what;
    std::uint16_t state;
    std::optional<milliseconds> confirmedAgo;
    milliseconds sinceStart;
    Timers timers;
    bool answered;
    bool keepInUse;
    milliseconds wait;
  };
  const std::optional<milliseconds> unknown;
  // An entry answers only when confirmed no earlier than the call began: 2 ms ago in a 40 ms call
  // counts, exactly 40 ms counts, 50 ms does not. Unanswered cached entries wait out the rest of
  // 45000 ms, e.g. 45000 - 20000 = 25000, then 9500 ms more; the rest is zero past its time and
  // the full 45000 when the age is unknown.
  const Case cases[] = {
      {"confirmed after the call began", NUD_REACHABLE, milliseconds(2), milliseconds(40), kDefaults, true, false, {}},
      {"confirmed as the call began", NUD_REACHABLE, milliseconds(40), milliseconds(40), kDefaults, true, false, {}},
      {"a probe answered during the call", NUD_PROBE, milliseconds(0), milliseconds(3), kDefaults, true, false, {}},
      // Reachable for at most 1.5 x 30 s after the confirmation, then 1 s until
      // our next datagram, 5 s of DELAY, 3 unicast requests, 0.5 s margin.
      {"reachable, confirmed just before", NUD_REACHABLE, milliseconds(50), milliseconds(40), kDefaults, false, true,
       milliseconds(45000 - 50 + 1000 + 5000 + 3000 + 500)},
      {"reachable, confirmed 20 s ago", NUD_REACHABLE, milliseconds(20000), milliseconds(0), kDefaults, false, true,
       milliseconds(25000 + 9500)},
      {"reachable long past its time", NUD_REACHABLE, milliseconds(90000), milliseconds(0), kDefaults, false, true,
       milliseconds(9500)},
      {"reachable, age unknown", NUD_REACHABLE, unknown, milliseconds(0), kDefaults, false, true, milliseconds(54500)},
      {"stale", NUD_STALE, milliseconds(60000), milliseconds(0), kDefaults, false, true, milliseconds(9500)},
      {"delay", NUD_DELAY, milliseconds(31000), milliseconds(0), kDefaults, false, true, milliseconds(9500)},
      {"probe", NUD_PROBE, milliseconds(36000), milliseconds(0), kDefaults, false, true, milliseconds(9500)},
      // Nothing cached: the kernel resolves afresh, mcast_solicit requests.
      {"no entry", 0, unknown, milliseconds(0), kDefaults, false, false, milliseconds(3500)},
      {"incomplete", NUD_INCOMPLETE, unknown, milliseconds(0), kDefaults, false, false, milliseconds(3500)},
      {"failed", NUD_FAILED, milliseconds(0), milliseconds(10), kDefaults, false, false, milliseconds(3500)},
      // Set by hand: never confirmed by the kernel, only the device's reply tells.
      {"permanent", NUD_PERMANENT, milliseconds(0), milliseconds(10), kDefaults, false, false, milliseconds(3500)},
      {"noarp", NUD_NOARP, milliseconds(0), milliseconds(10), kDefaults, false, false, milliseconds(3500)},
      // The interface's own settings: (2 unicast + 1 application) x 200 ms.
      {"quick reachable", NUD_REACHABLE, milliseconds(1000), milliseconds(0), Quick(), false, true,
       milliseconds(2000 + 1000 + 1000 + 600 + 500)},
      {"quick stale", NUD_STALE, milliseconds(9000), milliseconds(0), Quick(), false, true,
       milliseconds(1000 + 1000 + 600 + 500)},
      {"quick resolution", 0, unknown, milliseconds(0), Quick(), false, false, milliseconds(400 + 500)},
  };
  // Each row's description is printed on failure to tell which case broke.
  for (const Case& c : cases) {
    const auto v = NeighbourResolver::Judge(c.state, c.confirmedAgo, c.sinceStart, c.timers);
    EXPECT_EQ(v.answered, c.answered) << c.what;
    EXPECT_EQ(v.keepInUse, c.keepInUse) << c.what;
    // Answered rows give {} for wait, so their wait is left unchecked.
    if (!c.answered) {
      EXPECT_EQ(v.wait.count(), c.wait.count()) << c.what;
    }
  }
}

// A plain sum of a million hour-long probes would come to about a million hours. The wait must
// still lie above zero and at most 120000 ms, for no entry, reachable and stale alike.
TEST(NeighbourVerdict, SettingsOutOfAllReasonKeepTheWaitBounded) {
  Timers huge;
  huge.baseReachable = milliseconds(3600000);
  huge.delayFirstProbe = milliseconds(3600000);
  huge.retransmit = milliseconds(3600000);
  huge.unicastProbes = 1000000;
  huge.multicastProbes = 1000000;
  for (const std::uint16_t state : {std::uint16_t{0}, std::uint16_t{NUD_REACHABLE}, std::uint16_t{NUD_STALE}}) {
    const auto v = NeighbourResolver::Judge(state, milliseconds(10), milliseconds(0), huge);
    EXPECT_GT(v.wait.count(), 0) << state;
    EXPECT_LE(v.wait.count(), 120000) << state;
  }
  // Negative times and probe counts must not drive the wait below zero; only that lower bound is
  // checked.
  Timers negative;
  negative.baseReachable = milliseconds(-5);
  negative.retransmit = milliseconds(-5);
  negative.unicastProbes = -3;
  const auto v = NeighbourResolver::Judge(NUD_REACHABLE, milliseconds(10), milliseconds(0), negative);
  EXPECT_GE(v.wait.count(), 0);
}
}  // namespace
