/*
 * Checks Ipv6Address against the C library. Parse results are compared with the bytes inet_pton
 * makes, and Text is compared with fixed canonical strings and, over many random addresses, with
 * inet_ntop. Further tests cover link-local and multicast detection, and recovering a MAC from a
 * modified EUI-64 interface identifier. Others cover building the link-local address of a MAC,
 * reading 16-bit groups, and ordering.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string>

#include "base/Ipv6Address.h"

namespace {
// The bytes inet_pton makes of text, which no case below disagrees with.
Ipv6Address A(const char* text) {
  in6_addr a{};
  // If inet_pton refuses the text, the failure is recorded and the zeroed bytes, "::", come back.
  EXPECT_EQ(::inet_pton(AF_INET6, text, &a), 1) << text;
  return Ipv6Address::FromIn6Addr(a);
}

// The cases cover "::" at the start, middle and end, upper case and leading zeros, and a dotted
// IPv4 quad in the last 32 bits after up to six groups.
TEST(Ipv6Address, ParsesTheTextFormsOfRfc4291) {
  const struct {
    const char* text;
    const char* same;  // the address as inet_pton reads it
  } cases[] = {
      {"2001:db8:0:0:8:800:200c:417a", "2001:db8::8:800:200c:417a"},
      {"2001:DB8:0000:0000:0008:0800:200C:417A", "2001:db8::8:800:200c:417a"},
      {"ff01::101", "ff01:0:0:0:0:0:0:101"},
      {"::1", "0:0:0:0:0:0:0:1"},
      {"::", "0:0:0:0:0:0:0:0"},
      {"1::", "1:0:0:0:0:0:0:0"},
      {"fe80::21a:2bff:fe3c:4d5e", "fe80:0:0:0:21a:2bff:fe3c:4d5e"},
      {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},
      {"::2:3:4:5:6:7:8", "0:2:3:4:5:6:7:8"},
      {"1:2:3:4:5:6::8", "1:2:3:4:5:6:0:8"},
      {"::13.1.68.3", "0:0:0:0:0:0:d01:4403"},
      {"::ffff:129.144.52.38", "::ffff:8190:3426"},
      {"0:0:0:0:0:FFFF:129.144.52.38", "::ffff:8190:3426"},
      {"64:ff9b::192.0.2.33", "64:ff9b::c000:221"},
      {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304"},
      {"ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
  };
  for (const auto& c : cases) EXPECT_EQ(Ipv6Address::Parse(c.text), A(c.same)) << c.text;
}

// Groups have one to four hex digits with no sign or prefix. A dotted quad may appear only in the
// last 32 bits. Single leading or trailing colons, zone suffixes, brackets and surrounding white
// space are refused. So are NUL bytes, which the length-taking std::string constructor keeps
// inside the text.
TEST(Ipv6Address, RefusesEverythingElse) {
  const std::string refused[] = {
      "",
      ":",
      ":::",
      "1:::2",
      "1::2::3",
      "::1::",
      "1:2:3:4:5:6:7",
      "1:2:3:4:5:6:7:8:9",
      "1::2:3:4:5:6:7:8",  // "::" must stand for at least one group
      "::1:2:3:4:5:6:7:8",
      "1:2:3:4:5:6:7:8::",
      ":1:2:3:4:5:6:7:8",
      "1:2:3:4:5:6:7:8:",
      ":1::",
      "1::2:",
      "12345::",
      "g::",
      "::-1",
      "::+1",
      "0x1::",
      "1.2.3.4",
      "::1.2.3",
      "::1.2.3.4.5",
      "::256.1.1.1",
      "::1.2.3.4:5",
      "1.2.3.4::",
      "::1.2.3.4::",
      "1:2:3:4:5:6:7:1.2.3.4",
      "::ffff:1.2.3.04x",
      "fe80::1%eth0",
      "fe80::1%1",
      "[::1]",
      " ::1",
      "::1 ",
      "::1\n",
      std::string("::1\0", 4),
      std::string("::\0001", 4),
      "\xef\xbc\x9a\xef\xbc\x9a" + std::string("1"),  // full-width colons
      "ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.2555",
      "0000:0000:0000:0000:0000:0000:0000:00000",
      std::string(1000, ':'),
      std::string(1000, 'f'),
      "::" + std::string(1000, '1'),
  };
  for (const std::string& text : refused) EXPECT_FALSE(Ipv6Address::Parse(text)) << '"' << text << '"';
}

TEST(Ipv6Address, WritesTheCanonicalFormOfRfc5952) {
  const struct {
    const char* address;
    const char* text;
  } cases[] = {
      {"2001:db8:0:0:0:0:2:1", "2001:db8::2:1"},
      {"2001:0db8:0000:0000:0000:0000:0002:0001", "2001:db8::2:1"},
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // one zero group stays
      {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},           // the longest run
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},     // the first of equal runs
      {"2001:DB8::AAAA:bbbb", "2001:db8::aaaa:bbbb"},
      {"0:0:0:0:0:0:0:0", "::"},
      {"0:0:0:0:0:0:0:1", "::1"},
      {"1:0:0:0:0:0:0:0", "1::"},
      {"fe80:0:0:0:21a:2bff:fe3c:4d5e", "fe80::21a:2bff:fe3c:4d5e"},
      {"ff02::1", "ff02::1"},
      {"::ffff:10.77.0.2", "::ffff:10.77.0.2"},
      {"::ffff:0:0", "::ffff:0.0.0.0"},
      {"0:0:0:0:0:fffe:a4d:2", "::fffe:a4d:2"},
      {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
      {"1:0:1:0:1:0:1:0", "1:0:1:0:1:0:1:0"},
  };
  for (const auto& c : cases) {
    const Ipv6Address address = A(c.address);
    EXPECT_EQ(address.Text(), c.text) << c.address;
    EXPECT_EQ(Ipv6Address::Parse(address.Text()), address) << c.address;
  }
}

// Random addresses rich in zero groups, each written and read back, and
// written as inet_ntop writes it (which differs only on ::/96, printed there
// as the deprecated IPv4-compatible form).
TEST(Ipv6Address, AgreesWithTheCLibraryOnManyAddresses) {
  std::mt19937 random(4291);
  // A fixed seed makes all 20,000 rounds identical on every run.
  for (int round = 0; round < 20000; ++round) {
    std::array<std::uint8_t, Ipv6Address::kSize> bytes{};
    for (std::size_t g = 0; g < 8; ++g) {
      // A quarter of the groups get any 16-bit value, a quarter get 0 to 15, and half are zero, so
      // zero runs of every length and position occur.
      const unsigned kind = random() % 4;
      const auto value = static_cast<std::uint16_t>(kind == 0 ? random() : kind == 1 ? random() % 16 : 0);
      bytes[2 * g] = static_cast<std::uint8_t>(value >> 8);
      bytes[2 * g + 1] = static_cast<std::uint8_t>(value);
    }
    // Every 50th round forces the ::ffff:0:0/96 form, whose dotted tail inet_ntop writes the same
    // way.
    if (round % 50 == 0) bytes = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, bytes[12], bytes[13], bytes[14], bytes[15]};
    const Ipv6Address address(bytes);
    const std::string text = address.Text();
    EXPECT_EQ(Ipv6Address::Parse(text), address) << text;
    // Only addresses with byte 12 or 13 non-zero are skipped, so ::, ::1 and ::abcd are still
    // compared with inet_ntop.
    const bool compatible = std::all_of(bytes.begin(), bytes.begin() + 12, [](std::uint8_t b) { return b == 0; }) &&
                            (bytes[12] != 0 || bytes[13] != 0);
    if (compatible) continue;
    const in6_addr raw = address.ToIn6Addr();
    char expected[INET6_ADDRSTRLEN];
    // INET6_ADDRSTRLEN fits the longest IPv6 text plus its terminator.
    ASSERT_NE(::inet_ntop(AF_INET6, &raw, expected, sizeof expected), nullptr);
    EXPECT_EQ(text, expected);
  }
}

// Link-local covers fe80 through febf, with fe7f and fec0 just outside. Multicast needs ff in the
// first byte.
TEST(Ipv6Address, LinkLocalAndMulticast) {
  const struct {
    const char* text;
    bool linkLocal, multicast;
  } cases[] = {
      {"fe80::1", true, false},  {"febf:ffff::1", true, false}, {"fec0::1", false, false},
      {"fe7f::1", false, false}, {"ff02::1", false, true},      {"ff02::1:ff3c:4d5e", false, true},
      {"::1", false, false},     {"2001:db8::1", false, false}, {"::ffff:10.77.0.2", false, false},
  };
  for (const auto& c : cases) {
    const auto address = Ipv6Address::Parse(c.text);
    ASSERT_TRUE(address) << c.text;
    EXPECT_EQ(address->IsLinkLocal(), c.linkLocal) << c.text;
    EXPECT_EQ(address->IsMulticast(), c.multicast) << c.text;
  }
}

// Eui64Mac needs ff fe in the middle of the interface identifier, so 2bfe and fd3c give nullopt.
// It flips the 0x02 bit of the first byte: 021a becomes 00:1A and 001a becomes 02:1A. An address
// shifted by one group, or a multicast one, gives nullopt.
TEST(Ipv6Address, TheMacInsideAModifiedEui64) {
  const struct {
    const char* text;
    std::optional<MacAddress> mac;
  } cases[] = {
      {"fe80::21a:2bff:fe3c:4d5e", MacAddress{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}},
      {"fe80::1a:2bff:fe3c:4d5e", MacAddress{0x02, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}},  // locally administered
      {"2001:db8::a8c5:d2ff:fee1:11", MacAddress{0xAA, 0xC5, 0xD2, 0xE1, 0x00, 0x11}},
      {"fe80::ff:fe00:0", MacAddress{0x02, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {"fe80::21a:2bff:fe3c:4d5e:0", std::nullopt},
      {"fe80::21a:2bfe:fe3c:4d5e", std::nullopt},
      {"fe80::21a:2bff:fd3c:4d5e", std::nullopt},
      {"fe80::1", std::nullopt},
      {"::", std::nullopt},
      {"ff02::21a:2bff:fe3c:4d5e", std::nullopt},  // a group has no interface
  };
  // Every text here is valid, so the parsed optional is dereferenced directly.
  for (const auto& c : cases) EXPECT_EQ(Ipv6Address::Parse(c.text)->Eui64Mac(), c.mac) << c.text;
}

// The inverse direction: ff fe goes between the MAC's third and fourth bytes, the 0x02 bit is
// flipped, and fe80::/64 goes in front. The all-zero MAC becomes 0200:00ff:fe00:0, written
// fe80::200:ff:fe00:0. Eui64Mac must return the MAC that went in.
TEST(Ipv6Address, TheLinkLocalAddressOfAMac) {
  const struct {
    MacAddress mac;
    const char* text;
  } cases[] = {
      {{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, "fe80::21a:2bff:fe3c:4d5e"},
      {{0x02, 0x00, 0x00, 0x00, 0x00, 0x01}, "fe80::ff:fe00:1"},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "fe80::fdff:ffff:feff:ffff"},
      {{}, "fe80::200:ff:fe00:0"},
  };
  for (const auto& c : cases) {
    const Ipv6Address address = Ipv6Address::LinkLocalFromMac(c.mac);
    EXPECT_EQ(address.Text(), c.text);
    EXPECT_TRUE(address.IsLinkLocal());
    EXPECT_EQ(address.Eui64Mac(), c.mac) << c.text;
  }
}

TEST(Ipv6Address, GroupsAndOrder) {
  const Ipv6Address a = A("2001:db8::8:800:200c:417a");
  // Group reads two bytes big-endian, so the second group is 0x0db8.
  const std::uint16_t groups[] = {0x2001, 0x0db8, 0, 0, 0x0008, 0x0800, 0x200c, 0x417a};
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(a.Group(i), groups[i]) << i;
  EXPECT_LT(A("::1"), A("::2"));
  // Order compares the bytes from the first, so ::ffff sorts before 1::.
  EXPECT_LT(A("::ffff"), A("1::"));
  EXPECT_EQ(Ipv6Address(), A("::"));
}
}  // namespace
