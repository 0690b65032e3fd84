/*
 * Checks Ipv4RangeList from text to addresses. Parse reads comma-separated addresses, CIDR blocks
 * and dash ranges into sorted, merged spans, or fills one error line. Text writes a canonical form
 * that Parse reads back to an equal list. Count, At, IndexOf and Contains are checked as one
 * ascending numbering of the addresses across all spans, and Shuffled as a permutation of that
 * numbering. SingleBlockRun and Run are checked as the way between a list and one run inside a
 * /24.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/Ipv4RangeList.h"

namespace {

// Every call passes dotted text that Parse accepts, so the optional is dereferenced directly.
Ipv4Address A(const char* text) { return *Ipv4Address::Parse(text); }

Ipv4RangeList Parsed(const std::string& text) {
  std::string error;
  const std::optional<Ipv4RangeList> list = Ipv4RangeList::Parse(text, error);
  // On a refusal this records a failure that carries the error text, and an empty list is returned
  // so the test goes on instead of throwing from value().
  EXPECT_TRUE(list) << text << ": " << error;
  return list.value_or(Ipv4RangeList());
}

TEST(Ipv4RangeList, ReadsEveryFormAndMergesWhatOverlapsOrTouches) {
  const struct {
    std::string text;
    const char* canonical;
    std::uint32_t count;
  } cases[] = {
      {"10.94.0.0/16", "10.94.0.1-10.94.255.254", 65534},
      {"10.94.3.0/24", "10.94.3.1-10.94.3.254", 254},
      {"10.94.3.4/30", "10.94.3.5-10.94.3.6", 2},
      {"10.94.3.4/31", "10.94.3.4-10.94.3.5", 2},
      {"10.94.3.4/32", "10.94.3.4", 1},
      {"10.94.0.1-10.94.3.254", "10.94.0.1-10.94.3.254", 1022},
      {"10.94.0.5", "10.94.0.5", 1},
      {"10.94.0.5-10.94.0.5", "10.94.0.5", 1},
      {"10.0.0.0-10.0.255.255", "10.0.0.0-10.0.255.255", 65536},
      {" 10.94.0.7 ,\t10.94.0.5 ", "10.94.0.5,10.94.0.7", 2},
      {"10.94.0.1 - 10.94.0.3, 10.94.1.0 / 24", "10.94.0.1-10.94.0.3,10.94.1.1-10.94.1.254", 257},
      {"10.94.0.1-10.94.0.10,10.94.0.5-10.94.0.20", "10.94.0.1-10.94.0.20", 20},
      {"10.94.0.1-10.94.0.10,10.94.0.11", "10.94.0.1-10.94.0.11", 11},
      {"10.94.1.0/24,10.94.0.0/24", "10.94.0.1-10.94.0.254,10.94.1.1-10.94.1.254", 508},
      {"10.94.0.0/16,10.94.5.5,10.94.0.1-10.94.0.9", "10.94.0.1-10.94.255.254", 65534},
      {"10.94.0.0/17,10.94.128.0/17", "10.94.0.1-10.94.127.254,10.94.128.1-10.94.255.254", 65532},
      {"255.255.255.255,255.255.255.254", "255.255.255.254-255.255.255.255", 2},
      {"010.94.0.1", "10.94.0.1", 1},
  };
  for (const auto& c : cases) {
    const Ipv4RangeList list = Parsed(c.text);
    EXPECT_EQ(list.Text(), c.canonical) << c.text;
    EXPECT_EQ(list.Count(), c.count) << c.text;
    EXPECT_EQ(Parsed(list.Text()), list) << c.text;  // what the helper is given reads back the same
  }
}

// Refusals fall into a few groups. A single piece may not exceed a /16. All the pieces together
// may not exceed 65,536 addresses: 65,534 + 254 = 65,788, and 65,536 + 1 = 65,537. A block with
// host bits set gets its masked form suggested. The prefix must be plain digits from 16 to 32,
// with no sign and no leading zero. The quoted input is escaped and cut after 40 characters with
// "...".
TEST(Ipv4RangeList, RefusesWithOneLineThatSaysWhat) {
  std::string pieces;
  // Builds .1 through .65. These would merge into one span, so the 64-piece limit counts the
  // pieces as written, not the spans left after merging.
  for (int i = 1; i <= 65; ++i) pieces += (i == 1 ? "" : ",") + std::string("10.94.0.") + std::to_string(i);
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "no address or range given"},
      {" \t", "no address or range given"},
      {"10.94.0.9-10.94.0.1", "'10.94.0.9-10.94.0.1' is reversed: its end comes before its start"},
      {"10.94.0.0/15", "'10.94.0.0/15' is larger than a /16 (65,536 addresses), the most one sweep asks"},
      {"10.0.0.0-10.1.0.0", "'10.0.0.0-10.1.0.0' is larger than a /16 (65,536 addresses), the most one sweep asks"},
      {"10.94.0.0/16,10.95.0.0/24",
       "the ranges hold 65788 addresses, more than a /16 (65,536), the most one sweep asks"},
      {"10.0.0.0-10.0.255.255,10.1.0.0",
       "the ranges hold 65537 addresses, more than a /16 (65,536), the most one "
       "sweep asks"},
      {"10.94.3.0/16", "'10.94.3.0/16' has host bits set: did you mean 10.94.0.0/16?"},
      {"10.94.3.1/24", "'10.94.3.1/24' has host bits set: did you mean 10.94.3.0/24?"},
      {"camera", "'camera' is no IPv4 address, address block (10.94.0.0/16) or range (10.94.0.1-10.94.3.254)"},
      {"10.94.0.1 10.94.0.2",
       "'10.94.0.1 10.94.0.2' is no IPv4 address, address block (10.94.0.0/16) or range (10.94.0.1-10.94.3.254)"},
      {"10.94.0.1;10.94.0.2",
       "'10.94.0.1;10.94.0.2' is no IPv4 address, address block (10.94.0.0/16) or range (10.94.0.1-10.94.3.254)"},
      {"10.94.0.1,,10.94.0.2", "an empty piece in the range list (two commas, or one at an end)"},
      {"10.94.0.1,", "an empty piece in the range list (two commas, or one at an end)"},
      {", 10.94.0.1", "an empty piece in the range list (two commas, or one at an end)"},
      {"10.94.0.0/33", "'10.94.0.0/33' is no address block: the prefix after '/' must be a number from 16 to 32"},
      {"10.94.0.0/", "'10.94.0.0/' is no address block: the prefix after '/' must be a number from 16 to 32"},
      {"10.94.0.0/-1", "'10.94.0.0/-1' is no address block: the prefix after '/' must be a number from 16 to 32"},
      {"10.94.0.0/+24", "'10.94.0.0/+24' is no address block: the prefix after '/' must be a number from 16 to 32"},
      {"10.94.0.0/024", "'10.94.0.0/024' is no address block: the prefix after '/' must be a number from 16 to 32"},
      {"10.94.0.0/2 4", "'10.94.0.0/2 4' is no address block: the prefix after '/' must be a number from 16 to 32"},
      {"10.94.0.0/24/24", "'10.94.0.0/24/24' is no address block: the prefix after '/' must be a number from 16 to 32"},
      {"10.94.0/24", "'10.94.0/24' is no address block: '10.94.0' is no IPv4 address"},
      {"10.94.0.0-10.94.0.9/24",
       "'10.94.0.0-10.94.0.9/24' is no address block: '10.94.0.0-10.94.0.9' is no IPv4 "
       "address"},
      {"10.94.0.1-", "'10.94.0.1-' is no range: '' is no IPv4 address"},
      {"-10.94.0.1", "'-10.94.0.1' is no range: '' is no IPv4 address"},
      {"10.94.0.1-10.94.0.2-10.94.0.3",
       "'10.94.0.1-10.94.0.2-10.94.0.3' is no range: '10.94.0.2-10.94.0.3' is no "
       "IPv4 address"},
      {"10.94.0.256",
       "'10.94.0.256' is no IPv4 address, address block (10.94.0.0/16) or range "
       "(10.94.0.1-10.94.3.254)"},
      {"10.94.0.1\x1b[2J",
       "'10.94.0.1\\x1b[2J' is no IPv4 address, address block (10.94.0.0/16) or range "
       "(10.94.0.1-10.94.3.254)"},
      {std::string(60, '9'), "'" + std::string(40, '9') +
                                 "...' is no IPv4 address, address block (10.94.0.0/16) or range "
                                 "(10.94.0.1-10.94.3.254)"},
      {std::string(Ipv4RangeList::kMaxTextBytes + 1, '1'), "the range list is longer than 2048 characters"},
      {pieces, "the range list has more than 64 pieces"},
  };
  for (const auto& c : cases) {
    // Starting from a non-empty value shows that Parse replaces the error rather than appending to
    // it.
    std::string error = "stale";
    EXPECT_FALSE(Ipv4RangeList::Parse(c.text, error)) << c.text;
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(error.find('\n'), std::string::npos);
  }
  std::string error;
  // Dropping the last piece leaves exactly 64, which must still be accepted.
  EXPECT_TRUE(Ipv4RangeList::Parse(pieces.substr(0, pieces.rfind(',')), error)) << error;  // 64 pieces
}

TEST(Ipv4RangeList, TheLongestTextItWritesFitsItsOwnBound) {
  // 64 pieces that cannot merge, each written out in full.
  std::string text;
  for (int i = 0; i < 64; ++i) {
    const std::string third = std::to_string(100 + i);
    text += (i == 0 ? "" : ",") + ("255.255." + third + ".100-255.255." + third + ".200");
  }
  const Ipv4RangeList list = Parsed(text);
  EXPECT_EQ(list.Spans().size(), 64u);
  EXPECT_LE(list.Text().size(), Ipv4RangeList::kMaxTextBytes);
  EXPECT_EQ(Parsed(list.Text()), list);
}

TEST(Ipv4RangeList, CountsAndFindsEveryAddressAcrossItsSpans) {
  const Ipv4RangeList list = Parsed("10.94.1.250-10.94.2.5,10.94.0.10,10.94.0.1-10.94.0.3");
  ASSERT_EQ(list.Count(), 16u);
  const char* inOrder[] = {"10.94.0.1",   "10.94.0.2",   "10.94.0.3",   "10.94.0.10",  "10.94.1.250", "10.94.1.251",
                           "10.94.1.252", "10.94.1.253", "10.94.1.254", "10.94.1.255", "10.94.2.0",   "10.94.2.1",
                           "10.94.2.2",   "10.94.2.3",   "10.94.2.4",   "10.94.2.5"};
  for (std::uint32_t k = 0; k < 16; ++k) {
    EXPECT_EQ(list.At(k), A(inOrder[k])) << k;
    EXPECT_EQ(list.IndexOf(A(inOrder[k])), k) << inOrder[k];
    EXPECT_TRUE(list.Contains(A(inOrder[k]))) << inOrder[k];
  }
  // Each span's outer neighbours and the two ends of the address space must all fall outside.
  for (const char* outside : {"10.94.0.0", "10.94.0.4", "10.94.0.9", "10.94.0.11", "10.94.1.249", "10.94.2.6",
                              "0.0.0.0", "255.255.255.255"}) {
    EXPECT_EQ(list.IndexOf(A(outside)), std::nullopt) << outside;
    EXPECT_FALSE(list.Contains(A(outside))) << outside;
  }
  EXPECT_TRUE(Ipv4RangeList().Empty());
  EXPECT_EQ(Ipv4RangeList().Count(), 0u);
  EXPECT_FALSE(Ipv4RangeList().Contains(A("10.94.0.1")));
}

TEST(Ipv4RangeList, OnlyOneRunInsideOneSlash24GoesToTheWorkers) {
  const struct {
    const char* text;
    const char* first;  // nullptr: not a single block run
    std::uint32_t count;
  } cases[] = {
      {"10.94.3.0/24", "10.94.3.1", 254},
      {"10.94.3.1-10.94.3.254", "10.94.3.1", 254},
      {"10.94.3.0-10.94.3.253", "10.94.3.0", 254},
      {"10.94.3.7", "10.94.3.7", 1},
      {"10.94.3.4/30", "10.94.3.5", 2},
      {"10.94.3.0-10.94.3.254", nullptr, 0},
      {"10.94.3.0-10.94.3.255", nullptr, 0},
      {"10.94.3.200-10.94.4.10", nullptr, 0},
      {"10.94.3.5,10.94.3.7", nullptr, 0},
      {"10.94.0.0/23", nullptr, 0},
  };
  for (const auto& c : cases) {
    const std::optional<Ipv4RangeList::Span> run = Parsed(c.text).SingleBlockRun();
    if (c.first == nullptr) {
      EXPECT_EQ(run, std::nullopt) << c.text;
    } else {
      ASSERT_TRUE(run) << c.text;
      EXPECT_EQ(run->first, A(c.first)) << c.text;
      EXPECT_EQ(run->Count(), c.count) << c.text;
    }
  }
  EXPECT_EQ(Ipv4RangeList::Run(A("10.94.3.1"), 254), Parsed("10.94.3.0/24"));
  EXPECT_EQ(Ipv4RangeList::Run(A("255.255.255.250"), 10).Text(), "255.255.255.250-255.255.255.255");
  EXPECT_TRUE(Ipv4RangeList::Run(A("10.94.3.1"), 0).Empty());
}

TEST(Ipv4RangeList, TellsARangeFromAPlainStartAddress) {
  // The cases show that any '/', '-' or ',' is enough, even on its own. A bare address, empty
  // text, a word, or an address with a trailing space is not enough.
  for (const char* range : {"10.94.0.0/16", "10.94.0.1-10.94.0.9", "10.94.0.1,10.94.0.9", "/", "-", ","}) {
    EXPECT_TRUE(Ipv4RangeList::LooksLikeRange(range)) << range;
  }
  for (const char* plain : {"10.94.0.1", "", "camera", "10.94.0.1 "}) {
    EXPECT_FALSE(Ipv4RangeList::LooksLikeRange(plain)) << plain;
  }
}

// The list holds 12 + 1 + 254 = 267 addresses. Sorting the shuffled order and matching it against
// At shows each address appears exactly once.
TEST(Ipv4RangeList, ShuffledAsksEveryAddressOnce) {
  const Ipv4RangeList list = Parsed("10.94.1.250-10.94.2.5,10.94.0.10,10.94.7.0/24");
  std::mt19937_64 generator(7);
  std::vector<Ipv4Address> order = list.Shuffled(generator);
  ASSERT_EQ(order.size(), list.Count());
  // With seed 7, 267 addresses coming out already ordered would mean no shuffling took place.
  EXPECT_FALSE(std::is_sorted(order.begin(), order.end()));
  std::sort(order.begin(), order.end());
  for (std::uint32_t k = 0; k < list.Count(); ++k) EXPECT_EQ(order[k], list.At(k)) << k;
  EXPECT_TRUE(Ipv4RangeList().Shuffled(generator).empty());
}

// In address order a /16 asks one /24 for 256 picks in a row: a burst at one
// switch port's segment. Shuffled, any 256 consecutive picks hold about one
// address per /24; over the 65,279 windows of a /16 the fullest /24 holds 8 to
// 10 of them (measured over 30 seeds; a uniform shuffle gives a Poisson(1)
// count per /24 and window). The seed is fixed, so the figure is the same on
// every run, and the bound of 12 leaves room for another standard library's
// shuffle without letting an ordered or blockwise one through.
TEST(Ipv4RangeList, ShuffledSpreadsASlash16SoThatNoSlash24GetsABurst) {
  const Ipv4RangeList list = Parsed("10.94.0.0/16");
  std::mt19937_64 generator(1);
  const std::vector<Ipv4Address> order = list.Shuffled(generator);
  ASSERT_EQ(order.size(), 65534u);
  std::array<int, 256> inWindow{};
  int fullest = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i >= 256) --inWindow[order[i - 256].Octet(2)];
    fullest = std::max(fullest, ++inWindow[order[i].Octet(2)]);
  }
  EXPECT_LE(fullest, 12);
}

}  // namespace
