#include <gtest/gtest.h>

#include <string>

#include "link/LinkAdapter.h"

namespace {
TEST(LinkAdapter, ValidNames) {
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
  for (const auto& c : cases) EXPECT_EQ(LinkAdapter::ValidName(c.name), c.valid) << '"' << c.name << '"';
}

TEST(LinkAdapter, SenderIsTheOwnAddressOnTheTargetsNetworkElseAProbe) {
  LinkAdapter a;
  a.networks = {{0x0A4D0001, 24}};  // 10.77.0.1/24
  EXPECT_EQ(a.SenderFor(0x0A4D0063), 0x0A4D0001u);
  EXPECT_EQ(a.SenderFor(0x0A4D00FE), 0x0A4D0001u);
  EXPECT_EQ(a.SenderFor(0x0A4D0101), 0u) << "next /24";
  EXPECT_EQ(a.SenderFor(0xC0A8016C), 0u) << "foreign subnet";
  EXPECT_EQ(a.SenderFor(0x0A4D0001), 0u) << "our own address";
  EXPECT_TRUE(a.Holds(0x0A4D0002));
  EXPECT_FALSE(a.Holds(0xC0A8016C));
}

TEST(LinkAdapter, HostRoutesHoldNoOtherMachine) {
  LinkAdapter a;
  a.networks = {{0x0A4D0001, 32}};
  EXPECT_EQ(a.SenderFor(0x0A4D0002), 0u);
  EXPECT_EQ(a.SenderFor(0x0A4D0001), 0u);
}

TEST(LinkAdapter, EachNetworkAnswersForItsOwnTargets) {
  LinkAdapter a;
  a.networks = {{0x0A4D0001, 24}, {0xC0A80105, 16}};  // 10.77.0.1/24, 192.168.1.5/16
  EXPECT_EQ(a.SenderFor(0x0A4D0020), 0x0A4D0001u);
  EXPECT_EQ(a.SenderFor(0xC0A8FE01), 0xC0A80105u);
  EXPECT_EQ(a.SenderFor(0xAC100001), 0u);
  LinkAdapter none;
  EXPECT_EQ(none.SenderFor(0x0A4D0020), 0u);
}

TEST(LinkAdapter, TheFirstOfTwoAddressesOnOneNetworkSpeaks) {
  LinkAdapter a;
  a.networks = {{0x0A4D0005, 24}, {0x0A4D0009, 24}};
  EXPECT_EQ(a.SenderFor(0x0A4D0020), 0x0A4D0005u);
  EXPECT_EQ(a.SenderFor(0x0A4D0005), 0x0A4D0009u) << "the other address asks for the first";
}
}  // namespace
