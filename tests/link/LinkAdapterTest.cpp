/*
 * Checks LinkAdapter's interface-name rule and how SenderFor picks the own address that should
 * speak to a target. Each test fills the public networks list with address and prefix pairs.
 * SenderFor must give an empty Ipv4Address when no network holds the target or when the target is
 * one of the adapter's own addresses.
 */
#include <gtest/gtest.h>

#include <string>

#include "link/LinkAdapter.h"

namespace {
TEST(LinkAdapter, ValidNames) {
  // The cases mark the bounds: 15 characters pass and 16 fail, and "." and ".." fail while "..."
  // passes. A slash, colon, whitespace, control byte, NUL, DEL or any byte above 0x7F fails.
  const struct {
    std::string name;
    bool valid;
  } cases[] = {
      {"eth0", true},
      {"enp3s0f1", true},
      {"vt12345-c", true},
      {"br-lan.100", true},
      {"a", true},
      {"abcdefghijklmno", true},
      {"abcdefghijklmnop", false},
      {"", false},
      {".", false},
      {"..", false},
      {"...", true},
      {"eth/0", false},
      {"/", false},
      {"eth0:1", false},
      {"eth 0", false},
      {" eth0", false},
      {"eth0\t", false},
      {"eth0\n", false},
      {std::string("eth\x01", 4), false},
      {std::string("eth\0", 4), false},
      {"eth\x7f", false},
      {"eth\xc3\xa9", false},
  };
  // The quotes around the name make leading or trailing whitespace visible in a failure message.
  for (const auto& c : cases) EXPECT_EQ(LinkAdapter::ValidName(c.name), c.valid) << '"' << c.name << '"';
}

TEST(LinkAdapter, SenderIsTheOwnAddressOnTheTargetsNetworkElseAProbe) {
  LinkAdapter a;
  a.networks = {{Ipv4Address(10, 77, 0, 1), 24}};
  EXPECT_EQ(a.SenderFor(Ipv4Address(10, 77, 0, 99)), Ipv4Address(10, 77, 0, 1));
  EXPECT_EQ(a.SenderFor(Ipv4Address(10, 77, 0, 254)), Ipv4Address(10, 77, 0, 1));
  EXPECT_EQ(a.SenderFor(Ipv4Address(10, 77, 1, 1)), Ipv4Address()) << "next /24";
  EXPECT_EQ(a.SenderFor(Ipv4Address(192, 168, 1, 108)), Ipv4Address()) << "foreign subnet";
  EXPECT_EQ(a.SenderFor(Ipv4Address(10, 77, 0, 1)), Ipv4Address()) << "our own address";
  EXPECT_TRUE(a.Holds(Ipv4Address(10, 77, 0, 2)));
  EXPECT_FALSE(a.Holds(Ipv4Address(192, 168, 1, 108)));
}

// A /32 network covers only the adapter's own address, so no neighbour is reachable through it.
TEST(LinkAdapter, HostRoutesHoldNoOtherMachine) {
  LinkAdapter a;
  a.networks = {{Ipv4Address(10, 77, 0, 1), 32}};
  EXPECT_EQ(a.SenderFor(Ipv4Address(10, 77, 0, 2)), Ipv4Address());
  EXPECT_EQ(a.SenderFor(Ipv4Address(10, 77, 0, 1)), Ipv4Address());
}

TEST(LinkAdapter, EachNetworkAnswersForItsOwnTargets) {
  LinkAdapter a;
  a.networks = {{Ipv4Address(10, 77, 0, 1), 24}, {Ipv4Address(192, 168, 1, 5), 16}};
  EXPECT_EQ(a.SenderFor(Ipv4Address(10, 77, 0, 32)), Ipv4Address(10, 77, 0, 1));
  EXPECT_EQ(a.SenderFor(Ipv4Address(192, 168, 254, 1)), Ipv4Address(192, 168, 1, 5));
  EXPECT_EQ(a.SenderFor(Ipv4Address(172, 16, 0, 1)), Ipv4Address());
  LinkAdapter none;
  EXPECT_EQ(none.SenderFor(Ipv4Address(10, 77, 0, 32)), Ipv4Address());
}

// Networks are tried in order, so .5 answers first. When the target is .5 itself, that entry is
// passed over and .9 on the same /24 speaks.
TEST(LinkAdapter, TheFirstOfTwoAddressesOnOneNetworkSpeaks) {
  LinkAdapter a;
  a.networks = {{Ipv4Address(10, 77, 0, 5), 24}, {Ipv4Address(10, 77, 0, 9), 24}};
  EXPECT_EQ(a.SenderFor(Ipv4Address(10, 77, 0, 32)), Ipv4Address(10, 77, 0, 5));
  EXPECT_EQ(a.SenderFor(Ipv4Address(10, 77, 0, 5)), Ipv4Address(10, 77, 0, 9))
      << "the other address asks for the first";
}
}  // namespace
