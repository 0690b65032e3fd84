#include <gtest/gtest.h>

#include <string>

#include "discovery/DatagramBudget.h"

// A device flooding the socket uses up its own share, never the others'.
TEST(DatagramBudget, AFloodFromOneSourceLeavesTheOthersHeard) {
  DatagramBudget budget(3, 4, 10);
  int flood = 0;
  for (int i = 0; i < 1000; ++i) flood += budget.Admit("10.0.0.66") ? 1 : 0;
  EXPECT_EQ(flood, 3);
  for (const char* device : {"10.0.0.1", "10.0.0.2", "10.0.0.3"}) EXPECT_TRUE(budget.Admit(device)) << device;
  // Sources beyond the bound are not heard at all; the total bounds the rest.
  EXPECT_FALSE(budget.Admit("10.0.0.4"));
  EXPECT_TRUE(budget.Admit("10.0.0.1"));
  EXPECT_TRUE(budget.Admit("10.0.0.2"));
  EXPECT_TRUE(budget.Admit("10.0.0.3"));
  EXPECT_TRUE(budget.Admit("10.0.0.1"));
  EXPECT_EQ(budget.Admitted(), 10);
  EXPECT_FALSE(budget.Admit("10.0.0.2"));
  budget.Reset();
  EXPECT_TRUE(budget.Admit("10.0.0.4"));
}
