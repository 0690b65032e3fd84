/*
 * Checks RangeHeardMacs, which says whether an answer from an address brings a MAC not yet heard
 * there. Only target hosts count, each address and MAC pair is new just once, and the MACs beyond
 * an address's first are bounded.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/Ipv4RangeList.h"
#include "base/MacAddress.h"
#include "net/RangeHeardMacs.h"

namespace {
Ipv4RangeList Targets(const std::string& text) {
  std::string error;
  const auto list = Ipv4RangeList::Parse(text, error);
  EXPECT_TRUE(list) << error;
  return list.value_or(Ipv4RangeList());
}

MacAddress Mac(std::uint32_t n) {
  MacAddress mac;
  mac[0] = 0x02;
  // n fills the last four bytes, most significant first, so Mac(1) ends in 00:00:00:01 and each n
  // gives a distinct MAC.
  for (std::size_t i = 0; i < 4; ++i) mac[5 - i] = static_cast<std::uint8_t>(n >> (8 * i));
  return mac;
}

TEST(RangeHeardMacs, EachMacOfATargetIsNewOnceAndAddressesBeyondTheTargetsNever) {
  RangeHeardMacs answers(Targets("10.94.0.0/22,192.168.1.108"));
  const Ipv4Address camera(10, 94, 2, 17);
  EXPECT_TRUE(answers.Add(camera, Mac(1)));
  EXPECT_FALSE(answers.Add(camera, Mac(1)));
  EXPECT_TRUE(answers.Add(camera, Mac(2))) << "a second device at one factory address";
  EXPECT_TRUE(answers.Add(Ipv4Address(192, 168, 1, 108), Mac(1)));
  EXPECT_FALSE(answers.Add(Ipv4Address(10, 94, 4, 1), Mac(3)));
  EXPECT_FALSE(answers.Add(Ipv4Address(10, 94, 0, 0), Mac(3))) << "a /22's network address is no host";
  EXPECT_TRUE(answers.AddAddress(Ipv4Address(10, 94, 0, 1)));
  EXPECT_FALSE(answers.AddAddress(Ipv4Address(10, 94, 0, 1)));
  // AddAddress takes an address without a MAC, and is refused once that address has been heard,
  // with or without one.
  EXPECT_FALSE(answers.AddAddress(camera));
  EXPECT_EQ(answers.Addresses(), 3u);
}

// A forger answering for a whole /16 with ever new MACs: every address keeps
// its first, a few more each, and no more than the bounds in all.
TEST(RangeHeardMacs, AForgedFloodIsBounded) {
  RangeHeardMacs answers(Targets("10.94.0.0/16"));
  std::size_t taken = 0;
  std::uint32_t mac = 0;
  for (std::uint32_t host = 1; host < 65535; ++host) {
    const Ipv4Address address = Ipv4Address::FromHostOrder(0x0A5E0000u | host);
    for (int i = 0; i < (host < 8 ? 100 : 3); ++i) taken += answers.Add(address, Mac(++mac)) ? 1 : 0;
  }
  EXPECT_EQ(answers.Addresses(), 65534u);
  // Each of the 65534 hosts keeps its first MAC. Of all the later ones offered, exactly
  // kMaxExtraMacs are taken across the whole range.
  EXPECT_EQ(taken, 65534u + RangeHeardMacs::kMaxExtraMacs);
  RangeHeardMacs few(Targets("10.94.0.7"));
  for (int i = 0; i < 100; ++i) (void)few.Add(Ipv4Address(10, 94, 0, 7), Mac(static_cast<std::uint32_t>(i)));
  EXPECT_FALSE(few.Add(Ipv4Address(10, 94, 0, 7), Mac(1000)));
  // A fresh list takes Mac(1000), so the refusal above came from the bound, not from that MAC.
  EXPECT_TRUE(RangeHeardMacs(Targets("10.94.0.7")).Add(Ipv4Address(10, 94, 0, 7), Mac(1000)));
}
}  // namespace
