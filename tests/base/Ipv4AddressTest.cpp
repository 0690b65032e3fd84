/*
 * Tests Ipv4Address conversions among host order, network order, octets and in_addr, using
 * inet_addr and inet_pton as references for network order. The tests also cover ordering, strict
 * dotted-decimal parsing, text output, prefix masks and same-network checks. Each table of cases
 * also prints the input, so a failure names it.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/Ipv4Address.h"

namespace {
TEST(Ipv4Address, EveryWayInHoldsTheSameAddress) {
  const Ipv4Address a(10, 77, 0, 2);
  // 10 is 0x0A and 77 is 0x4D, so the host-order value reads 0x0A4D0002.
  EXPECT_EQ(a.HostOrder(), 0x0A4D0002u);
  EXPECT_EQ(Ipv4Address::FromHostOrder(0x0A4D0002), a);
  // inet_addr returns network byte order.
  EXPECT_EQ(Ipv4Address::FromNetworkOrder(::inet_addr("10.77.0.2")), a);
  EXPECT_EQ(Ipv4Address::FromOctets({10, 77, 0, 2}), a);
  in_addr wire{};
  ASSERT_EQ(::inet_pton(AF_INET, "10.77.0.2", &wire), 1);
  EXPECT_EQ(Ipv4Address::FromInAddr(wire), a);

  EXPECT_EQ(a.NetworkOrder(), wire.s_addr);
  EXPECT_EQ(a.ToInAddr().s_addr, wire.s_addr);
  EXPECT_EQ(a.Octets(), (std::array<std::uint8_t, 4>{10, 77, 0, 2}));
  EXPECT_EQ(a.Octet(0), 10);
  EXPECT_EQ(a.Octet(3), 2);
  EXPECT_TRUE(Ipv4Address().IsZero());
  EXPECT_FALSE(a.IsZero());
  // A static_assert proves that these conversions are usable in constant expressions.
  static_assert(Ipv4Address::FromNetworkOrder(Ipv4Address(192, 168, 1, 254).NetworkOrder()) ==
                Ipv4Address(192, 168, 1, 254));
}

TEST(Ipv4Address, OrdersAsTheDottedTextReads) {
  const Ipv4Address ordered[] = {{0, 0, 0, 0},     {0, 0, 0, 255}, {0, 0, 1, 0},        {9, 255, 255, 255},
                                 {10, 0, 0, 0},    {10, 77, 0, 2}, {10, 77, 0, 10},     {10, 77, 1, 1},
                                 {192, 168, 1, 1}, {255, 0, 0, 0}, {255, 255, 255, 255}};
  for (std::size_t i = 1; i < std::size(ordered); ++i) {
    EXPECT_LT(ordered[i - 1], ordered[i]) << ordered[i - 1].Text() << " " << ordered[i].Text();
    EXPECT_NE(ordered[i - 1], ordered[i]);
  }
}

// Leading zeros are accepted up to three digits per octet, so "0004" fails. Whitespace, signs,
// hexadecimal, embedded NULs, non-ASCII digits and stray dots are all refused.
TEST(Ipv4Address, ParsesOnlyFourDecimalOctetsOfAtMost255) {
  const struct {
    std::string text;
    std::optional<Ipv4Address> address;
  } cases[] = {
      {"10.77.0.2", Ipv4Address(10, 77, 0, 2)},
      {"0.0.0.0", Ipv4Address()},
      {"255.255.255.255", Ipv4Address(255, 255, 255, 255)},
      {"010.1.1.1", Ipv4Address(10, 1, 1, 1)},  // decimal, unlike inet_addr's octal
      {"192.168.001.010", Ipv4Address(192, 168, 1, 10)},
      {"000.000.000.000", Ipv4Address()},
      {"1.2.3.4.5", std::nullopt},
      {"999.1.1.1", std::nullopt},
      {"1.2.3.256", std::nullopt},
      {"256.1.1.1", std::nullopt},
      {"1.2.3", std::nullopt},
      {"10.1", std::nullopt},
      {"10", std::nullopt},
      {"167772162", std::nullopt},  // inet_aton's single number
      {"0x0A.1.1.1", std::nullopt},
      {"1.2.3.", std::nullopt},
      {".1.2.3", std::nullopt},
      {"1..2.3", std::nullopt},
      {"1.2.3.0004", std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
      {"...", std::nullopt},
      {" 1.2.3.4", std::nullopt},
      {"1.2.3.4 ", std::nullopt},
      {"1.2.3.4\n", std::nullopt},
      {"+1.2.3.4", std::nullopt},
      {"-1.2.3.4", std::nullopt},
      {"1,2,3,4", std::nullopt},
      {"a.b.c.d", std::nullopt},
      {"cam1.lab.example", std::nullopt},
      {std::string("10.77.0.2\0", 10), std::nullopt},
      {std::string("10.77\0.0.2", 10), std::nullopt},
      {"１０.1.1.1", std::nullopt},
      {"\xff\xfe.1.1.1", std::nullopt},
      {std::string(300, '1'), std::nullopt},
      {"1.2.3.4" + std::string(1000, '.'), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Ipv4Address::Parse(c.text), c.address) << '"' << c.text << '"';
}

TEST(Ipv4Address, WritesDottedDecimal) {
  const struct {
    Ipv4Address address;
    const char* text;
  } cases[] = {
      {{10, 77, 0, 2}, "10.77.0.2"},
      {{}, "0.0.0.0"},
      {{255, 255, 255, 255}, "255.255.255.255"},
      {{192, 168, 1, 254}, "192.168.1.254"},
      {{1, 0, 10, 100}, "1.0.10.100"},
  };
  // Each text also parses back to the same address.
  for (const auto& c : cases) {
    EXPECT_EQ(c.address.Text(), c.text);
    EXPECT_EQ(Ipv4Address::Parse(c.text), c.address) << c.text;
  }
}

TEST(Ipv4Address, MasksAndPrefixLengths) {
  const struct {
    int prefix;
    const char* mask;
  } masks[] = {{0, "0.0.0.0"},        {1, "128.0.0.0"},        {8, "255.0.0.0"},       {22, "255.255.252.0"},
               {24, "255.255.255.0"}, {31, "255.255.255.254"}, {32, "255.255.255.255"}};
  // Mask and PrefixLength are checked as inverses. For 22, the ones fill 8 + 8 + 6 bits, so the
  // third octet is 11111100, which is 252.
  for (const auto& m : masks) {
    EXPECT_EQ(Ipv4Address::Mask(m.prefix).Text(), m.mask) << m.prefix;
    EXPECT_EQ(Ipv4Address::Parse(m.mask)->PrefixLength(), m.prefix) << m.mask;
  }
  // Out-of-range prefixes clamp: -1 gives no bits set and 33 gives all 32.
  EXPECT_EQ(Ipv4Address::Mask(-1), Ipv4Address());
  EXPECT_EQ(Ipv4Address::Mask(33), Ipv4Address(255, 255, 255, 255));
  // A mask whose ones are not one unbroken run from the top bit has no prefix length.
  for (const char* holes : {"255.0.255.0", "0.255.255.255", "255.255.255.253", "0.0.0.1"}) {
    EXPECT_FALSE(Ipv4Address::Parse(holes)->PrefixLength().has_value()) << holes;
  }
}

TEST(Ipv4Address, SameNetworkComparesTheBitsOfThePrefix) {
  const Ipv4Address own(10, 77, 0, 2);
  const struct {
    Ipv4Address other;
    int prefix;
    bool same;
  } cases[] = {
      {{10, 77, 0, 200}, 24, true}, {{10, 77, 1, 2}, 24, false}, {{10, 77, 1, 2}, 16, true},
      {{10, 77, 0, 3}, 31, true},   {{10, 77, 0, 4}, 31, false}, {{10, 77, 0, 2}, 32, true},
      {{10, 77, 0, 3}, 32, false},  {{192, 168, 0, 1}, 0, true}, {{11, 77, 0, 2}, 8, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(own.SameNetwork(c.other, c.prefix), c.same) << c.other.Text() << "/" << c.prefix;
}
}  // namespace
