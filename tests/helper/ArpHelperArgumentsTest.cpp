/*
 * Tests ArpHelperArguments::Parse against tables of accepted and refused command lines, and the
 * mapping between target index and address. The good cases check every parsed field, including the
 * defaults Parse fills in when options are left out. The bad cases check the exact one-line error
 * and that it holds only printable ASCII. The last test checks that Target and IndexOf wrap inside
 * the /24 of the first address and agree with each other.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helper/ArpHelperArguments.h"

namespace {

using Args = std::vector<std::string>;

// One accepted command line and the fields Parse must yield for it; first holds dotted text,
// compared through AddressText rather than as a number.
struct Good {
  Args args;
  bool check;
  const char* interface;
  const char* first;
  // Cases that leave out --count, --pace or --wait expect 1, 10 and 200.
  int count, paceMs, waitMs;
};

TEST(ArpHelperArgumentsTest, TakesEveryGoodForm) {
  const Good cases[] = {
      {{"--check", "--interface", "eth0"}, true, "eth0", "0.0.0.0", 1, 10, 200},
      {{"--interface", "eth0", "--check"}, true, "eth0", "0.0.0.0", 1, 10, 200},
      {{"--interface", "eth0", "--first", "10.77.0.1"}, false, "eth0", "10.77.0.1", 1, 10, 200},
      {{"--first", "10.77.0.0", "--interface", "enp3s0", "--count", "256", "--pace", "0", "--wait", "10"},
       false,
       "enp3s0",
       "10.77.0.0",
       256,
       0,
       10},
      {{"--interface", "br-lan.10", "--first", "192.168.1.200", "--count", "100", "--pace", "1000", "--wait", "5000"},
       false,
       "br-lan.10",
       "192.168.1.200",
       100,
       1000,
       5000},
      {{"--interface", "abcdefghijklmno", "--first", "223.255.255.255", "--count", "1"},
       false,
       "abcdefghijklmno",
       "223.255.255.255",
       1,
       10,
       200},
  };
  for (const Good& c : cases) {
    // The error starts as "stale" so that the check below proves Parse clears it on success
    // instead of leaving it as it was.
    std::string error = "stale";
    const auto parsed = ArpHelperArguments::Parse(c.args, error);
    // The first two arguments are printed only to tell which case failed.
    ASSERT_TRUE(parsed) << c.args[0] << " " << c.args[1] << ": " << error;
    EXPECT_TRUE(error.empty());
    EXPECT_EQ(parsed->check, c.check);
    EXPECT_EQ(parsed->interface, c.interface);
    EXPECT_EQ(ArpHelperArguments::AddressText(parsed->first), c.first);
    EXPECT_EQ(parsed->count, c.count);
    EXPECT_EQ(parsed->paceMs, c.paceMs);
    EXPECT_EQ(parsed->waitMs, c.waitMs);
  }
}

// One refused command line and the exact error text Parse must write for it.
struct Bad {
  Args args;
  const char* error;
};

TEST(ArpHelperArgumentsTest, RefusesEveryBadFormWithOneSafeLine) {
  // A 300-byte argument; its expected error shows only a shortened prefix followed by "...".
  const std::string longText(300, 'a');
  // Control bytes and non-ASCII bytes in a name come back escaped as \xNN. Leading zeros, signs,
  // an exponent and an empty value are refused for numbers. An option directly followed by another
  // option counts as having no value. Loopback, 0.x, multicast and broadcast addresses are refused
  // as link targets.
  const Bad cases[] = {
      {{},
       "no arguments (--interface IF --first A.B.C.D [--count N] [--pace MS] [--wait MS], or --check "
       "--interface IF)"},
      {{"--first", "10.77.0.1"}, "--interface is missing"},
      {{"--interface", "eth0"}, "--first is missing"},
      {{"--interface", "eth0", "--first", "10.77.0.1", "--verbose"}, "unknown option: --verbose"},
      {{"-i", "eth0"}, "unknown option: -i"},
      {{"eth0"}, "unknown option: eth0"},
      {{"--interface", "eth0", "--interface", "eth1", "--first", "10.77.0.1"}, "repeated option: --interface"},
      {{"--interface", "eth0", "--first", "10.77.0.1", "--first", "10.77.1.1"}, "repeated option: --first"},
      {{"--check", "--check", "--interface", "eth0"}, "repeated option: --check"},
      {{"--interface"}, "no value for --interface"},
      {{"--interface", "--first", "10.77.0.1"}, "no value for --interface"},
      {{"--interface", "eth0", "--first", "10.77.0.1", "--pace"}, "no value for --pace"},
      {{"--interface", "../../x", "--first", "10.77.0.1"}, "not an interface name: ../../x"},
      {{"--interface", "eth0/x", "--first", "10.77.0.1"}, "not an interface name: eth0/x"},
      {{"--interface", "abcdefghijklmnop", "--first", "10.77.0.1"}, "not an interface name: abcdefghijklmnop"},
      {{"--interface", "", "--first", "10.77.0.1"}, "not an interface name: "},
      {{"--interface", "..", "--first", "10.77.0.1"}, "not an interface name: .."},
      {{"--interface", "et h0", "--first", "10.77.0.1"}, "not an interface name: et h0"},
      {{"--interface", "eth\x1b[2J", "--first", "10.77.0.1"}, "not an interface name: eth\\x1b[2J"},
      {{"--interface", "\xc3\xa9th", "--first", "10.77.0.1"}, "not an interface name: \\xc3\\xa9th"},
      {{"--interface", longText, "--first", "10.77.0.1"},
       "argument too long: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa..."},
      {{"--interface", "eth0", "--first", "10.77.0"}, "not an IPv4 address: 10.77.0"},
      {{"--interface", "eth0", "--first", "10.77.0.256"}, "not an IPv4 address: 10.77.0.256"},
      {{"--interface", "eth0", "--first", "10.77.00.1"}, "not an IPv4 address: 10.77.00.1"},
      {{"--interface", "eth0", "--first", "10.77.0.1 "}, "not an IPv4 address: 10.77.0.1 "},
      {{"--interface", "eth0", "--first", "10.77.0.0/24"}, "not an IPv4 address: 10.77.0.0/24"},
      {{"--interface", "eth0", "--first", "-10.77.0.1"}, "not an IPv4 address: -10.77.0.1"},
      {{"--interface", "eth0", "--first", "127.0.0.1"}, "not an address to ask on a link: 127.0.0.1"},
      {{"--interface", "eth0", "--first", "0.1.2.3"}, "not an address to ask on a link: 0.1.2.3"},
      {{"--interface", "eth0", "--first", "224.0.0.1"}, "not an address to ask on a link: 224.0.0.1"},
      {{"--interface", "eth0", "--first", "255.255.255.255"}, "not an address to ask on a link: 255.255.255.255"},
      {{"--interface", "eth0", "--first", "10.77.0.1", "--count", "0"}, "count must be 1 to 256 (one /24 at most): 0"},
      {{"--interface", "eth0", "--first", "10.77.0.1", "--count", "257"},
       "count must be 1 to 256 (one /24 at most): 257"},
      {{"--interface", "eth0", "--first", "10.77.0.1", "--count", "512"},
       "count must be 1 to 256 (one /24 at most): 512"},
      {{"--interface", "eth0", "--first", "10.77.0.1", "--count", "-1"},
       "count must be 1 to 256 (one /24 at most): -1"},
      {{"--interface", "eth0", "--first", "10.77.0.1", "--count", "010"},
       "count must be 1 to 256 (one /24 at most): 010"},
      {{"--interface", "eth0", "--first", "10.77.0.1", "--count", "99999999999"},
       "count must be 1 to 256 (one /24 at most): 99999999999"},
      {{"--interface", "eth0", "--first", "10.77.0.1", "--pace", "1001"}, "pace must be 0 to 1000 ms: 1001"},
      {{"--interface", "eth0", "--first", "10.77.0.1", "--pace", "1e3"}, "pace must be 0 to 1000 ms: 1e3"},
      {{"--interface", "eth0", "--first", "10.77.0.1", "--wait", "9"}, "wait must be 10 to 5000 ms: 9"},
      {{"--interface", "eth0", "--first", "10.77.0.1", "--wait", "5001"}, "wait must be 10 to 5000 ms: 5001"},
      {{"--interface", "eth0", "--first", "10.77.0.1", "--wait", ""}, "wait must be 10 to 5000 ms: "},
      {{"--check", "--interface", "eth0", "--first", "10.77.0.1"}, "--check takes --interface only"},
      {{"--check", "--interface", "eth0", "--pace", "5"}, "--check takes --interface only"},
      {{"--interface", "eth0", "--first", "10.77.0.1", "--count", "1", "--pace", "1", "--wait", "10", "--check", "x"},
       "too many arguments"},
  };
  for (const Bad& c : cases) {
    std::string error;
    // Printing c.error names the case when Parse wrongly accepts it.
    EXPECT_FALSE(ArpHelperArguments::Parse(c.args, error)) << c.error;
    EXPECT_EQ(error, c.error);
    // Every byte of every error must be printable ASCII, so echoing a hostile argument can never
    // carry a terminal escape; the escaped cases above show how such bytes appear instead.
    for (char ch : error) {
      const auto b = static_cast<unsigned char>(ch);
      EXPECT_TRUE(b >= 0x20 && b < 0x7F) << "unprintable byte in: " << c.error;
    }
  }
}

TEST(ArpHelperArgumentsTest, TargetsWrapInsideTheFirstAddressesSlash24) {
  std::string error;
  const auto parsed =
      ArpHelperArguments::Parse({"--interface", "eth0", "--first", "10.77.0.250", "--count", "10"}, error);
  ASSERT_TRUE(parsed) << error;
  const char* expected[] = {"10.77.0.250", "10.77.0.251", "10.77.0.252", "10.77.0.253", "10.77.0.254",
                            "10.77.0.255", "10.77.0.0",   "10.77.0.1",   "10.77.0.2",   "10.77.0.3"};
  for (int k = 0; k < 10; ++k) {
    EXPECT_EQ(ArpHelperArguments::AddressText(parsed->Target(k)), expected[k]);
    // IndexOf must invert Target for every k.
    EXPECT_EQ(parsed->IndexOf(parsed->Target(k)), k);
  }
  EXPECT_EQ(parsed->IndexOf(*ArpHelperArguments::ParseAddress("10.77.0.4")), -1);
  EXPECT_EQ(parsed->IndexOf(*ArpHelperArguments::ParseAddress("10.77.0.249")), -1);
  EXPECT_EQ(parsed->IndexOf(*ArpHelperArguments::ParseAddress("10.77.1.250")), -1);
}

}  // namespace
