/*
 * Tests the FactoryAddresses list, its one-line text, and InsideSender, which maps each factory
 * address to a different address in the same /24.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "link/FactoryAddresses.h"

TEST(FactoryAddresses, AreDistinctPrivateUnicastAddresses) {
  const auto all = FactoryAddresses::All();
  ASSERT_FALSE(all.empty());
  // A set as large as the list means no address is repeated.
  EXPECT_EQ(std::set<Ipv4Address>(all.begin(), all.end()).size(), all.size()) << "no address twice";
  for (const Ipv4Address address : all) {
    // Zeroconf's /16 is found by listening and the IPv6 echo, never asked address by address.
    EXPECT_FALSE(address.SameNetwork(Ipv4Address(169, 254, 0, 0), 16)) << address.Text();
    EXPECT_TRUE(address.SameNetwork(Ipv4Address(192, 168, 0, 0), 16) ||
                address.SameNetwork(Ipv4Address(192, 0, 0, 0), 24))
        << address.Text();
  }
  EXPECT_NE(std::find(all.begin(), all.end(), Ipv4Address(192, 168, 1, 64)), all.end());
}

TEST(FactoryAddresses, ReadAsOneLine) {
  const std::string text = FactoryAddresses::Text();
  // rfind with position 0 checks for a prefix.
  EXPECT_EQ(text.rfind("192.168.0.90, 192.168.0.99, ", 0), 0u) << text;
  // One comma fewer than there are addresses: separators only, with none trailing.
  EXPECT_EQ(std::count(text.begin(), text.end(), ','), static_cast<long>(FactoryAddresses::All().size()) - 1);
  EXPECT_TRUE(text.ends_with("192.168.123.100")) << text;
}

TEST(FactoryAddresses, AskAgainFromInsideTheirOwnNetwork) {
  struct Case {
    Ipv4Address factory;
    Ipv4Address sender;
  };
  // The sender is .253 in the factory address's /24, or .252 when the factory address is itself
  // .253.
  const Case cases[] = {
      {{192, 168, 1, 64}, {192, 168, 1, 253}},  {{192, 168, 0, 253}, {192, 168, 0, 252}},
      {{192, 168, 0, 252}, {192, 168, 0, 253}}, {{192, 0, 0, 64}, {192, 0, 0, 253}},
      {{10, 0, 0, 254}, {10, 0, 0, 253}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FactoryAddresses::InsideSender(c.factory), c.sender) << c.factory.Text();
  }
  for (const Ipv4Address factory : FactoryAddresses::All()) {
    const Ipv4Address sender = FactoryAddresses::InsideSender(factory);
    EXPECT_TRUE(sender.SameNetwork(factory, 24)) << factory.Text();
    EXPECT_NE(sender, factory);
  }
}
