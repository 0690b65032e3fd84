#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "discovery/DatagramBudget.h"

namespace {

using Verdict = DatagramBudget::Verdict;

bool Parsed(DatagramBudget& budget, const std::string& source) { return budget.Admit(source) == Verdict::Parse; }

}  // namespace

// A device flooding the socket uses up its own share, never the others'.
TEST(DatagramBudget, AFloodFromOneSourceLeavesTheOthersHeard) {
  DatagramBudget budget(3, 4, 10);
  int flood = 0;
  for (int i = 0; i < 1000; ++i) flood += Parsed(budget, "10.0.0.66") ? 1 : 0;
  EXPECT_EQ(flood, 3);
  for (const char* device : {"10.0.0.1", "10.0.0.2", "10.0.0.3"}) EXPECT_TRUE(Parsed(budget, device)) << device;
  // Sources beyond the bound are not heard at all; the total bounds the rest.
  EXPECT_FALSE(Parsed(budget, "10.0.0.4"));
  EXPECT_TRUE(Parsed(budget, "10.0.0.1"));
  EXPECT_TRUE(Parsed(budget, "10.0.0.2"));
  EXPECT_TRUE(Parsed(budget, "10.0.0.3"));
  EXPECT_TRUE(Parsed(budget, "10.0.0.1"));
  EXPECT_EQ(budget.Admitted(), 10);
  EXPECT_FALSE(Parsed(budget, "10.0.0.2"));
  budget.Reset();
  EXPECT_TRUE(Parsed(budget, "10.0.0.4"));
}

// A flooder is named once, at its kFloodReads-th datagram, for the kernel to
// drop; honest sources never are, and the list is bounded and starts afresh.
TEST(DatagramBudget, NamesEachFlooderOnceAtItsMark) {
  DatagramBudget budget(8, 64, 1024);
  std::vector<Verdict> flood;
  for (int i = 0; i < 3 * DatagramBudget::kFloodReads; ++i) flood.push_back(budget.Admit("10.0.0.66"));
  for (int i = 0; i < DatagramBudget::kFloodReads - 1; ++i) EXPECT_NE(budget.Admit("10.0.0.1"), Verdict::Flooding);
  EXPECT_EQ(flood[7], Verdict::Parse);
  EXPECT_EQ(flood[8], Verdict::Skip);
  EXPECT_EQ(flood[DatagramBudget::kFloodReads - 1], Verdict::Flooding);
  EXPECT_EQ(std::count(flood.begin(), flood.end(), Verdict::Flooding), 1);
  EXPECT_EQ(budget.Flooders(), std::vector<std::string>{"10.0.0.66"});

  for (std::size_t s = 0; s < 2 * DatagramBudget::kMaxFlooders; ++s) {
    for (int i = 0; i < DatagramBudget::kFloodReads; ++i) budget.Admit("10.1.0." + std::to_string(s));
  }
  EXPECT_EQ(budget.Flooders().size(), DatagramBudget::kMaxFlooders);
  budget.Reset();
  EXPECT_TRUE(budget.Flooders().empty());
  EXPECT_EQ(budget.Admit("10.0.0.66"), Verdict::Parse);
}
