/*
 * Tests ArpHelperProtocol, the argument and line format the engine and the ARP helper share. Parse
 * turns an argument list into Arguments in one of three modes: a check of the interface, a sweep
 * of up to 256 addresses inside one /24, or a sweep of a range list at a frame rate. Build writes
 * Arguments that Parse reads back equal, and LifetimeMs bounds how long a helper with those
 * Arguments runs. ParseLine reads the helper's reply, done and asked lines. Judge or JudgeRange
 * then checks each line against the Arguments and what was heard so far, and only a line with no
 * refusal is kept by Take or TakeRange.
 */
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "link/ArpHelperProtocol.h"

namespace {

using Args = std::vector<std::string>;

// One accepted argument list and the values Parse must give for it; first is compared as text
// through AddressText.
struct Good {
  Args args;
  bool check;
  const char* interface;
  const char* first;
  int count, paceMs, waitMs;
};

TEST(ArpHelperProtocolArguments, TakesEveryGoodForm) {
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
    // error starts non-empty, to show that Parse clears it on success instead of leaving what it
    // held.
    std::string error = "stale";
    const auto parsed = ArpHelperProtocol::Parse(c.args, error);
    ASSERT_TRUE(parsed) << c.args[0] << " " << c.args[1] << ": " << error;
    EXPECT_TRUE(error.empty());
    EXPECT_EQ(parsed->check, c.check);
    EXPECT_EQ(parsed->interface, c.interface);
    EXPECT_EQ(ArpHelperProtocol::AddressText(parsed->first), c.first);
    EXPECT_EQ(parsed->count, c.count);
    EXPECT_EQ(parsed->paceMs, c.paceMs);
    EXPECT_EQ(parsed->waitMs, c.waitMs);
  }
}

// An argument list Parse must refuse, and the exact one-line message it must leave in error.
struct Bad {
  Args args;
  const char* error;
};

TEST(ArpHelperProtocolArguments, RefusesEveryBadFormWithOneSafeLine) {
  const std::string longText(300, 'a');
  // The message names the first fault found. An interface name is refused when empty, "..", 16
  // characters long, or holding a slash or a space. Bytes outside printable ASCII are shown as \x
  // escapes, and an over-long argument as a short prefix and "...". Numbers with a leading zero, a
  // sign or an exponent are refused. --first must not be loopback, 0.x, multicast or broadcast.
  const Bad cases[] = {
      {{},
       "no arguments (--interface IF --first A.B.C.D [--count N] [--pace MS] [--wait MS], or --interface IF --range "
       "LIST --rate PPS [--wait MS], or --check --interface IF)"},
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
    EXPECT_FALSE(ArpHelperProtocol::Parse(c.args, error)) << c.error;
    EXPECT_EQ(error, c.error);
    // Every byte of the message must be printable ASCII, so an error echoed to a log or a terminal
    // cannot carry control bytes taken from the arguments.
    for (char ch : error) {
      const auto b = static_cast<unsigned char>(ch);
      EXPECT_TRUE(b >= 0x20 && b < 0x7F) << "unprintable byte in: " << c.error;
    }
  }
}

TEST(ArpHelperProtocolArguments, TargetsWrapInsideTheFirstAddressesSlash24) {
  std::string error;
  const auto parsed =
      ArpHelperProtocol::Parse({"--interface", "eth0", "--first", "10.77.0.250", "--count", "10"}, error);
  ASSERT_TRUE(parsed) << error;
  // Targets run from first up to .255 and then start again at .0 of the same /24, never into
  // 10.77.1.x: ten targets from .250 wrap after six, ending at .3.
  const char* expected[] = {"10.77.0.250", "10.77.0.251", "10.77.0.252", "10.77.0.253", "10.77.0.254",
                            "10.77.0.255", "10.77.0.0",   "10.77.0.1",   "10.77.0.2",   "10.77.0.3"};
  for (int k = 0; k < 10; ++k) {
    EXPECT_EQ(ArpHelperProtocol::AddressText(parsed->Target(k)), expected[k]);
    // IndexOf is the inverse of Target within the sweep, and gives -1 for any address outside it,
    // whether or not that address is in the same /24.
    EXPECT_EQ(parsed->IndexOf(parsed->Target(k)), k);
  }
  EXPECT_EQ(parsed->IndexOf(*ArpHelperProtocol::ParseAddress("10.77.0.4")), -1);
  EXPECT_EQ(parsed->IndexOf(*ArpHelperProtocol::ParseAddress("10.77.0.249")), -1);
  EXPECT_EQ(parsed->IndexOf(*ArpHelperProtocol::ParseAddress("10.77.1.250")), -1);
}

// Builds sweep-mode Arguments directly, with check and range left at their defaults, so Build,
// LifetimeMs and Judge get values that did not come through Parse.
ArpHelperProtocol::Arguments Sweep(const char* interface, std::uint32_t first, int count, int paceMs, int waitMs) {
  ArpHelperProtocol::Arguments a;
  a.interface = interface;
  a.first = first;
  a.count = count;
  a.paceMs = paceMs;
  a.waitMs = waitMs;
  return a;
}

TEST(ArpHelperProtocolArguments, ParseReadsBackWhatBuildWrites) {
  ArpHelperProtocol::Arguments check;
  check.check = true;
  check.interface = "enp3s0";
  // The cases include each limit at its bound and the smallest wait, so Build must write them in a
  // form Parse accepts, within kMaxArguments strings.
  const ArpHelperProtocol::Arguments cases[] = {
      check,
      Sweep("eth0", 0x0A4D0001, 1, 0, 200),
      Sweep("br-lan.10", 0xC0A801C8, 100, 10, 10),
      Sweep("abcdefghijklmno", 0xDFFFFFFF, ArpHelperProtocol::kMaxCount, ArpHelperProtocol::kMaxPaceMs,
            ArpHelperProtocol::kMaxWaitMs),
      Sweep("eth0", 0x01000000, 256, 2, ArpHelperProtocol::kMinWaitMs),
  };
  for (const ArpHelperProtocol::Arguments& c : cases) {
    const std::vector<std::string> argv = ArpHelperProtocol::Build(c);
    EXPECT_LE(argv.size(), ArpHelperProtocol::kMaxArguments);
    std::string error;
    const auto parsed = ArpHelperProtocol::Parse(argv, error);
    ASSERT_TRUE(parsed) << c.interface << ": " << error;
    // Comparing whole Arguments with == shows that no field is lost or defaulted differently on
    // the way through Build and Parse.
    EXPECT_EQ(*parsed, c) << c.interface;
  }
}

const MacAddress kMac{0x0A, 0xC5, 0xD2, 0xE0, 0x00, 0x10};

// The helper ends itself when its arguments' life is over; the engine waits
// that long for it. Every form the arguments take has a bound, the longest
// sweep too.
TEST(ArpHelperProtocolArguments, LifetimeIsTheAdaptersWaitTheSweepAndAMargin) {
  ArpHelperProtocol::Arguments check;
  check.check = true;
  check.interface = "eth0";
  const long wait = ArpHelperProtocol::kAdapterWaitMs, margin = ArpHelperProtocol::kLifetimeMarginMs;
  // From the cases, a sweep lives kAdapterWaitMs + (count - 1) × pace + 2 × wait + margin. For 254
  // targets at 10 ms and a 200 ms wait that is wait + 253 × 10 + 400 + margin. A check lives only
  // the margin.
  const struct {
    ArpHelperProtocol::Arguments arguments;
    long lifetime;
  } cases[] = {
      {check, margin},
      {Sweep("eth0", 0x0A4D0001, 1, 0, 200), wait + 400 + margin},
      {Sweep("eth0", 0x0A4D0001, 254, 10, 200), wait + 2530 + 400 + margin},
      {Sweep("eth0", 0x0A4D0001, ArpHelperProtocol::kMaxCount, ArpHelperProtocol::kMaxPaceMs,
             ArpHelperProtocol::kMaxWaitMs),
       wait + 255000 + 10000 + margin},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ArpHelperProtocol::LifetimeMs(c.arguments), c.lifetime) << c.arguments.count;
  }
}

TEST(ArpHelperProtocolLines, ParseLineReadsBackWhatTheHelperWrites) {
  // Includes all-ones and all-zero addresses and broadcast and zero MACs, since ParseLine checks
  // form, not meaning. Each line ends in one newline, which is cut off before parsing.
  const std::uint32_t addresses[] = {0x0A4D0001, 0xFFFFFFFF, 0x00000000, 0xC0A80001};
  const MacAddress macs[] = {kMac, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {}, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}};
  for (std::uint32_t address : addresses) {
    for (const MacAddress& mac : macs) {
      const std::string reply = ArpHelperProtocol::ReplyLine(address, mac);
      ASSERT_EQ(reply.back(), '\n');
      EXPECT_LE(reply.size() - 1, ArpHelperProtocol::kMaxLineBytes);
      const ArpHelperProtocol::Line line =
          ArpHelperProtocol::ParseLine(std::string_view(reply).substr(0, reply.size() - 1));
      EXPECT_EQ(line.kind, ArpHelperProtocol::Line::Kind::kReply) << reply << line.refusal;
      EXPECT_EQ(line.address, address) << reply;
      EXPECT_EQ(line.mac, mac) << reply;
    }
    const std::string done = ArpHelperProtocol::DoneLine(address);
    ASSERT_EQ(done.back(), '\n');
    const ArpHelperProtocol::Line line =
        ArpHelperProtocol::ParseLine(std::string_view(done).substr(0, done.size() - 1));
    EXPECT_EQ(line.kind, ArpHelperProtocol::Line::Kind::kDone) << done << line.refusal;
    EXPECT_EQ(line.address, address) << done;
  }
  EXPECT_EQ(ArpHelperProtocol::ReplyLine(0x0A4D0001, kMac), "reply 10.77.0.1 0A:C5:D2:E0:00:10\n");
  EXPECT_EQ(ArpHelperProtocol::DoneLine(0x0A4D00FF), "done 10.77.0.255\n");
  // asked counts from 0 up to 65536 read back; the refusals below show that 65537 does not.
  for (std::uint32_t asked : {0u, 1u, 4094u, 65536u}) {
    const std::string text = ArpHelperProtocol::AskedLine(asked);
    ASSERT_EQ(text.back(), '\n');
    const ArpHelperProtocol::Line line =
        ArpHelperProtocol::ParseLine(std::string_view(text).substr(0, text.size() - 1));
    EXPECT_EQ(line.kind, ArpHelperProtocol::Line::Kind::kAsked) << text << line.refusal;
    EXPECT_EQ(line.asked, asked) << text;
  }
  EXPECT_EQ(ArpHelperProtocol::AskedLine(4094), "asked 4094\n");
}

TEST(ArpHelperProtocolLines, RefusesEveryOtherLineWithAReason) {
  struct Case {
    std::string text;
    const char* refusal;
  };
  const char* neither = "not a reply, done or asked line";
  const char* address = "not an IPv4 address";
  const char* mac = "not a MAC";
  // A wrong keyword, wrong case, a leading space or a tab gives "neither". Once the keyword is
  // right, the refusal names the first field that fails, and a trailing space, \r, NUL or extra
  // text fails that field. A line of exactly kMaxLineBytes with no keyword is still read and
  // refused as "neither", while a longer one is refused for its length.
  const Case cases[] = {
      {"", neither},
      {"hello\x1b[2J", neither},
      {"Reply 10.77.0.1 0A:C5:D2:E0:00:10", neither},
      {" done 10.77.0.1", neither},
      {"done", neither},
      {"reply", neither},
      {"done\t10.77.0.1", neither},
      {std::string(ArpHelperProtocol::kMaxLineBytes, 'x'), neither},
      {"done " + std::string(ArpHelperProtocol::kMaxLineBytes, '1'), "a line of over 128 bytes"},
      {"done ", address},
      {"reply ", address},
      {"done 10.77.0.1 ", address},
      {"done 10.77.0.1\r", address},
      {std::string("done 10.77.0.1\0", 15), address},
      {"done 10.77.0.01", address},
      {"done 10.77.0.256", address},
      {"done 10.77.0", address},
      {"done 10.77.0.1.5", address},
      {"done +10.77.0.1", address},
      {"done 10.77.0.1 done 10.77.0.2", address},
      {"reply 0x0a4d0001 0A:C5:D2:E0:00:10", address},
      {"reply  10.77.0.1 0A:C5:D2:E0:00:10", address},
      {"reply 10.77.0.1", mac},
      {"reply 10.77.0.1 ", mac},
      {"reply 10.77.0.1 0a:c5:d2:e0:00:10", mac},
      {"reply 10.77.0.1 0A-C5-D2-E0-00-10", mac},
      {"reply 10.77.0.1 0A:C5:D2:E0:00:1", mac},
      {"reply 10.77.0.1 0A:C5:D2:E0:00:100", mac},
      {"reply 10.77.0.1 0A:C5:D2:E0:00:10 ", mac},
      {"reply 10.77.0.1  0A:C5:D2:E0:00:10", mac},
      {"reply 10.77.0.1 0G:C5:D2:E0:00:10", mac},
      {"reply 10.77.0.1 0A:C5:D2:E0:00:10 extra", mac},
      {"reply 10.77.0.1 0A:C5:D2:E0:00:1\xff", mac},
      {"asked", neither},
      {"asked ", "not a count of targets"},
      {"asked 01", "not a count of targets"},
      {"asked -1", "not a count of targets"},
      {"asked 12 ", "not a count of targets"},
      {"asked 65537", "not a count of targets"},
      {"asked 1000000", "not a count of targets"},
      {"asked 0x10", "not a count of targets"},
  };
  for (const Case& c : cases) {
    const ArpHelperProtocol::Line line = ArpHelperProtocol::ParseLine(c.text);
    EXPECT_EQ(line.kind, ArpHelperProtocol::Line::Kind::kRefused) << c.text;
    EXPECT_EQ(line.refusal, c.refusal) << c.text;
  }
}

TEST(ArpHelperProtocolLines, JudgesEachLineAgainstWhatWasAskedAndWhatItsTargetSaid) {
  // Ten targets from 10.77.0.250, wrapping to 10.77.0.3.
  const ArpHelperProtocol::Arguments asked = Sweep("eth0", 0x0A4D00FA, 10, 0, 200);
  std::vector<ArpHelperProtocol::Heard> heard(10);
  struct Step {
    const char* text;
    int index;
    const char* refusal;
  };
  // A repeated MAC is not added again. Once a target's done line is taken, any later line for that
  // target is refused, and a line ParseLine refused keeps that refusal through Judge.
  const Step steps[] = {
      {"reply 10.77.0.250 0A:C5:D2:E0:00:10", 0, ""},
      {"reply 10.77.0.250 0A:C5:D2:E0:00:10", 0, ""},  // heard again: kept once
      {"reply 10.77.0.250 0A:C5:D2:E0:00:11", 0, ""},
      {"reply 10.77.0.3 0A:C5:D2:E0:00:12", 9, ""},
      {"reply 10.77.0.4 0A:C5:D2:E0:00:12", -1, "an address not asked"},
      {"done 10.77.0.249", -1, "an address not asked"},
      {"reply 10.77.1.250 0A:C5:D2:E0:00:12", -1, "an address not asked"},
      {"done 10.77.0.250", 0, ""},
      {"reply 10.77.0.250 0A:C5:D2:E0:00:13", 0, "a line after the address was done"},
      {"done 10.77.0.250", 0, "a line after the address was done"},
      {"reply 10.77.0.251 0a:c5:d2:e0:00:13", -1, "not a MAC"},
  };
  for (const Step& step : steps) {
    const ArpHelperProtocol::Line line = ArpHelperProtocol::ParseLine(step.text);
    const ArpHelperProtocol::Judgement judgement = ArpHelperProtocol::Judge(asked, line, heard);
    EXPECT_EQ(judgement.refusal, step.refusal) << step.text;
    // Only a line Judge accepted is taken, into the entry at the index Judge found.
    if (judgement.refusal.empty()) {
      EXPECT_EQ(judgement.index, step.index) << step.text;
      ArpHelperProtocol::Take(line, heard[static_cast<std::size_t>(judgement.index)]);
    }
  }
  EXPECT_EQ(heard[0].macs,
            (std::vector<MacAddress>{{0x0A, 0xC5, 0xD2, 0xE0, 0x00, 0x10}, {0x0A, 0xC5, 0xD2, 0xE0, 0x00, 0x11}}));
  EXPECT_TRUE(heard[0].done);
  EXPECT_EQ(heard[9].macs, (std::vector<MacAddress>{{0x0A, 0xC5, 0xD2, 0xE0, 0x00, 0x12}}));
  EXPECT_FALSE(heard[9].done);
  for (int k = 1; k < 9; ++k) EXPECT_TRUE(heard[static_cast<std::size_t>(k)].macs.empty());

  // Fewer entries than targets: what has no entry was not asked.
  const ArpHelperProtocol::Line last = ArpHelperProtocol::ParseLine("done 10.77.0.3");
  // With nine entries, the tenth target has none, so Judge treats its address as not asked.
  EXPECT_EQ(ArpHelperProtocol::Judge(asked, last, std::span(heard).first(9)).refusal, "an address not asked");
}

TEST(ArpHelperProtocolLines, KeepsAtMostTheMacsPerTargetAndRefusesAnotherNewOne) {
  const ArpHelperProtocol::Arguments asked = Sweep("eth0", 0x0A4D0001, 1, 0, 200);
  std::vector<ArpHelperProtocol::Heard> heard(1);
  const auto reply = [](std::size_t n) {
    ArpHelperProtocol::Line line;
    line.kind = ArpHelperProtocol::Line::Kind::kReply;
    line.address = 0x0A4D0001;
    line.mac = {0x02, 0, 0, 0, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
    return line;
  };
  // Fills the one target up to kMaxMacsPerTarget distinct MACs, each accepted.
  for (std::size_t n = 0; n < ArpHelperProtocol::kMaxMacsPerTarget; ++n) {
    const ArpHelperProtocol::Judgement judgement = ArpHelperProtocol::Judge(asked, reply(n), heard);
    ASSERT_EQ(judgement.refusal, "") << n;
    ArpHelperProtocol::Take(reply(n), heard[0]);
  }
  EXPECT_EQ(ArpHelperProtocol::Judge(asked, reply(ArpHelperProtocol::kMaxMacsPerTarget), heard).refusal,
            "too many devices at one address");
  // The cap counts distinct MACs: a MAC already in the list still passes Judge when the list is
  // full, and the list does not grow.
  EXPECT_EQ(ArpHelperProtocol::Judge(asked, reply(0), heard).refusal, "");  // one already kept is no new device
  EXPECT_EQ(heard[0].macs.size(), ArpHelperProtocol::kMaxMacsPerTarget);
}

// A range: the one argument allowed beyond kMaxArgumentBytes, read as the
// window and vantrel-scan read a range, and only where a link-layer question
// may go.
TEST(ArpHelperProtocolRange, TakesEveryGoodForm) {
  std::string slash16 = "10.94.0.0/16";
  const struct {
    Args args;
    const char* targets;
    int rate, waitMs;
  } cases[] = {
      {{"--interface", "eth0", "--range", "10.94.0.0/16", "--rate", "500", "--wait", "400"},
       "10.94.0.1-10.94.255.254",
       500,
       400},
      {{"--range", "10.77.0.0/22", "--rate", "10", "--interface", "eth0"}, "10.77.0.1-10.77.3.254", 10, 400},
      {{"--interface", "eth0", "--range", "10.77.0.5,10.77.9.0/24", "--rate", "10000", "--wait", "10"},
       "10.77.0.5,10.77.9.1-10.77.9.254",
       10000,
       10},
      {{"--interface", "eth0", "--range", "1.0.0.0-1.0.0.3,126.255.255.255,128.0.0.0,223.255.255.255", "--rate", "20",
        "--wait", "5000"},
       "1.0.0.0-1.0.0.3,126.255.255.255,128.0.0.0,223.255.255.255",
       20,
       5000},
  };
  for (const auto& c : cases) {
    std::string error = "stale";
    const auto parsed = ArpHelperProtocol::Parse(c.args, error);
    ASSERT_TRUE(parsed) << c.targets << ": " << error;
    EXPECT_TRUE(parsed->range);
    EXPECT_EQ(parsed->interface, "eth0");
    EXPECT_EQ(parsed->targets.Text(), c.targets);
    EXPECT_EQ(parsed->rate, c.rate);
    EXPECT_EQ(parsed->waitMs, c.waitMs);
    std::string again;
    // A parsed range also survives Build then Parse unchanged.
    EXPECT_EQ(ArpHelperProtocol::Parse(ArpHelperProtocol::Build(*parsed), again), parsed) << again;
  }
  // The longest range text there is: 64 pieces written in full.
  std::string longest;
  // Each piece runs from .100 to .200, 101 addresses, so the list holds 64 × 101 targets and must
  // still fit in kMaxArguments strings once built.
  for (int i = 0; i < 64; ++i) {
    const std::string third = std::to_string(100 + i);
    longest += (i == 0 ? "" : ",") + ("223.255." + third + ".100-223.255." + third + ".200");
  }
  std::string error;
  const auto parsed = ArpHelperProtocol::Parse({"--interface", "eth0", "--range", longest, "--rate", "500"}, error);
  ASSERT_TRUE(parsed) << error;
  EXPECT_EQ(parsed->targets.Count(), 64u * 101u);
  EXPECT_LE(ArpHelperProtocol::Build(*parsed).size(), ArpHelperProtocol::kMaxArguments);
}

TEST(ArpHelperProtocolRange, RefusesEveryBadFormWithOneSafeLine) {
  const std::string tooLong(ArpHelperProtocol::kMaxRangeBytes + 1, '1');
  const Bad cases[] = {
      {{"--interface", "eth0", "--range", "10.94.0.0/16"}, "--rate is missing"},
      {{"--interface", "eth0", "--first", "10.77.0.1", "--rate", "500"}, "--rate goes with --range"},
      {{"--interface", "eth0", "--range", "10.94.0.0/16", "--rate", "500", "--first", "10.94.0.1"},
       "--range takes --rate and --wait, not --first, --count or --pace"},
      {{"--interface", "eth0", "--range", "10.94.0.0/16", "--rate", "500", "--count", "2"},
       "--range takes --rate and --wait, not --first, --count or --pace"},
      {{"--interface", "eth0", "--range", "10.94.0.0/16", "--rate", "500", "--pace", "0"},
       "--range takes --rate and --wait, not --first, --count or --pace"},
      {{"--check", "--interface", "eth0", "--range", "10.94.0.0/16"}, "--check takes --interface only"},
      {{"--check", "--interface", "eth0", "--rate", "500"}, "--check takes --interface only"},
      {{"--interface", "eth0", "--range", "10.94.0.0/16", "--range", "10.95.0.0/16", "--rate", "500"},
       "repeated option: --range"},
      {{"--interface", "eth0", "--range", "10.94.0.0/16", "--rate", "500", "--rate", "500"}, "repeated option: --rate"},
      {{"--interface", "eth0", "--range"}, "no value for --range"},
      {{"--interface", "eth0", "--range", "--rate", "500"}, "no value for --range"},
      {{"--interface", "eth0", "--range", "10.94.0.0/15", "--rate", "500"},
       "not a range to sweep: '10.94.0.0/15' is larger than a /16 (65,536 addresses), the most one sweep asks"},
      {{"--interface", "eth0", "--range", "10.94.0.0/16,10.95.0.0/24", "--rate", "500"},
       "not a range to sweep: the ranges hold 65788 addresses, more than a /16 (65,536), the most one sweep asks"},
      {{"--interface", "eth0", "--range", "10.94.0.9-10.94.0.1", "--rate", "500"},
       "not a range to sweep: '10.94.0.9-10.94.0.1' is reversed: its end comes before its start"},
      {{"--interface", "eth0", "--range", "10.94.0.1\x1b[2J", "--rate", "500"},
       "not a range to sweep: '10.94.0.1\\x1b[2J' is no IPv4 address, address block (10.94.0.0/16) or range "
       "(10.94.0.1-10.94.3.254)"},
      {{"--interface", "eth0", "--range", tooLong, "--rate", "500"},
       "argument too long: 1111111111111111111111111111111111111111..."},
      {{"--interface", "eth0", "--rate", "500", "--wait", tooLong},
       "argument too long: 1111111111111111111111111111111111111111..."},
      {{"--interface", "eth0", "--range", "127.0.0.0/24", "--rate", "500"},
       "not a range to ask on a link: 127.0.0.1-127.0.0.254"},
      {{"--interface", "eth0", "--range", "10.0.0.1,126.255.255.255-127.0.0.0", "--rate", "500"},
       "not a range to ask on a link: 126.255.255.255-127.0.0.0"},
      {{"--interface", "eth0", "--range", "0.255.255.255-1.0.0.1", "--rate", "500"},
       "not a range to ask on a link: 0.255.255.255-1.0.0.1"},
      {{"--interface", "eth0", "--range", "223.255.255.255-224.0.0.0", "--rate", "500"},
       "not a range to ask on a link: 223.255.255.255-224.0.0.0"},
      {{"--interface", "eth0", "--range", "255.255.255.255", "--rate", "500"},
       "not a range to ask on a link: 255.255.255.255"},
      {{"--interface", "eth0", "--range", "10.94.0.0/16", "--rate", "9"},
       "rate must be 10 to 10000 frames a second: 9"},
      {{"--interface", "eth0", "--range", "10.94.0.0/16", "--rate", "10001"},
       "rate must be 10 to 10000 frames a second: 10001"},
      {{"--interface", "eth0", "--range", "10.94.0.0/16", "--rate", "0500"},
       "rate must be 10 to 10000 frames a second: 0500"},
      {{"--interface", "eth0", "--range", "10.94.0.0/16", "--rate", "5e2"},
       "rate must be 10 to 10000 frames a second: 5e2"},
      {{"--interface", "eth0", "--range", "10.94.0.0/16", "--rate", "500", "--wait", "5001"},
       "wait must be 10 to 5000 ms: 5001"},
  };
  for (const Bad& c : cases) {
    std::string error;
    EXPECT_FALSE(ArpHelperProtocol::Parse(c.args, error)) << c.error;
    EXPECT_EQ(error, c.error);
    for (char ch : error) {
      const auto b = static_cast<unsigned char>(ch);
      EXPECT_TRUE(b >= 0x20 && b < 0x7F) << "unprintable byte in: " << c.error;
    }
  }
}

// Builds range-mode Arguments directly for LifetimeMs and JudgeRange; the target text must parse,
// because value() is taken without a check.
ArpHelperProtocol::Arguments Range(const char* targets, int rate, int waitMs) {
  ArpHelperProtocol::Arguments a;
  a.interface = "eth0";
  a.range = true;
  std::string error;
  a.targets = Ipv4RangeList::Parse(targets, error).value();
  a.rate = rate;
  a.waitMs = waitMs;
  return a;
}

TEST(ArpHelperProtocolRange, LifetimeIsTheAdaptersWaitTheSendingTheHearingAndAMargin) {
  const long wait = ArpHelperProtocol::kAdapterWaitMs, margin = ArpHelperProtocol::kLifetimeMarginMs;
  const struct {
    ArpHelperProtocol::Arguments arguments;
    long lifetime;
  } cases[] = {
      {Range("10.94.0.7", 500, 400), wait + 0 + 400 + margin},
      {Range("10.94.0.0/20", 500, 400), wait + 8186 + 400 + margin},
      {Range("10.94.0.0/16", 500, 400), wait + 131066 + 400 + margin},
      {Range("10.94.0.0-10.94.255.255", 10, 5000), wait + 6553500 + 5000 + margin},
      {Range("10.94.0.0/16", 5000, 400), wait + 13107 + 400 + margin},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ArpHelperProtocol::LifetimeMs(c.arguments), c.lifetime) << c.arguments.targets.Text();
  }
}

TEST(ArpHelperProtocolRange, JudgesEachLineAgainstTheRangeAndWhatItSaidSoFar) {
  const ArpHelperProtocol::Arguments asked = Range("10.77.0.0/24,10.77.4.1-10.77.4.3", 500, 400);
  ArpHelperProtocol::RangeHeard heard;
  const struct {
    const char* text;
    int index;  // of a reply taken
    const char* refusal;
    bool fresh;  // a pair not heard before
  } steps[] = {
      {"asked 10", -1, "", false},
      {"reply 10.77.0.1 0A:C5:D2:E0:00:10", 0, "", true},
      {"reply 10.77.0.1 0A:C5:D2:E0:00:10", 0, "", false},
      {"reply 10.77.0.1 0A:C5:D2:E0:00:11", 0, "", true},
      {"reply 10.77.4.3 0A:C5:D2:E0:00:12", 256, "", true},
      {"asked 10", -1, "progress that does not grow", false},
      {"asked 9", -1, "progress that does not grow", false},
      {"asked 257", -1, "", false},
      {"asked 258", -1, "more asked than the range holds", false},
      {"asked 0", -1, "progress that does not grow", false},
      {"reply 10.77.4.2 0A:C5:D2:E0:00:13", 255, "", true},  // answers come after the last progress line
      {"reply 10.77.0.0 0A:C5:D2:E0:00:12", -1, "an address not asked", false},
      {"reply 10.77.0.255 0A:C5:D2:E0:00:12", -1, "an address not asked", false},
      {"reply 10.77.4.4 0A:C5:D2:E0:00:12", -1, "an address not asked", false},
      {"done 10.77.0.1", -1, "a line of the other mode", false},
      {"reply 10.77.0.1 0a:c5:d2:e0:00:13", -1, "not a MAC", false},
      {"asked x", -1, "not a count of targets", false},
  };
  for (const auto& step : steps) {
    const ArpHelperProtocol::Line line = ArpHelperProtocol::ParseLine(step.text);
    const ArpHelperProtocol::Judgement judgement = ArpHelperProtocol::JudgeRange(asked, line, heard);
    EXPECT_EQ(judgement.refusal, step.refusal) << step.text;
    if (!judgement.refusal.empty()) continue;
    EXPECT_EQ(judgement.index, step.index) << step.text;
    EXPECT_EQ(ArpHelperProtocol::TakeRange(line, judgement.index, heard), step.fresh) << step.text;
  }
  EXPECT_EQ(heard.asked, 257u);
  EXPECT_EQ(heard.pairs.size(), 4u);

  // The one-/24 judgement takes none of a range's lines, and the other way round.
  std::vector<ArpHelperProtocol::Heard> entries(10);
  // Judge refuses an asked line, and JudgeRange refuses a reply when given a sweep's Arguments,
  // both as "a line of the other mode".
  EXPECT_EQ(
      ArpHelperProtocol::Judge(Sweep("eth0", 0x0A4D0001, 10, 0, 200), ArpHelperProtocol::ParseLine("asked 1"), entries)
          .refusal,
      "a line of the other mode");
  EXPECT_EQ(ArpHelperProtocol::JudgeRange(Sweep("eth0", 0x0A4D0001, 10, 0, 200),
                                          ArpHelperProtocol::ParseLine("reply 10.77.0.1 0A:C5:D2:E0:00:10"), heard)
                .refusal,
            "a line of the other mode");
}

// A flood of forged answers costs a range sweep a bounded memory on both
// sides: 64 devices at one address, one answer per address of a /16 in all.
TEST(ArpHelperProtocolRange, KeepsAtMostTheMacsPerTargetAndTheRepliesPerSweep) {
  const ArpHelperProtocol::Arguments asked = Range("10.94.0.0-10.94.255.255", 500, 400);
  ArpHelperProtocol::RangeHeard heard;
  // Builds a reply directly for any address, with a MAC that differs for each n in its last two
  // bytes.
  const auto reply = [](std::uint32_t address, std::size_t n) {
    ArpHelperProtocol::Line line;
    line.kind = ArpHelperProtocol::Line::Kind::kReply;
    line.address = address;
    line.mac = {0x02, 0, 0, 0, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
    return line;
  };
  // Takes a line only when JudgeRange accepts it, then returns the refusal, empty when taken.
  const auto take = [&](const ArpHelperProtocol::Line& line) {
    const ArpHelperProtocol::Judgement judgement = ArpHelperProtocol::JudgeRange(asked, line, heard);
    if (judgement.refusal.empty()) ArpHelperProtocol::TakeRange(line, judgement.index, heard);
    return judgement.refusal;
  };
  const std::uint32_t first = 0x0A5E0000;
  for (std::size_t n = 0; n < ArpHelperProtocol::kMaxMacsPerTarget; ++n) ASSERT_EQ(take(reply(first + 7, n)), "") << n;
  EXPECT_EQ(take(reply(first + 7, ArpHelperProtocol::kMaxMacsPerTarget)), "too many devices at one address");
  EXPECT_EQ(take(reply(first + 7, 0)), "");  // one already kept is no new device
  EXPECT_EQ(take(reply(first + 8, 0)), "");  // the next address has room of its own
  // The same MAC at every address until the sweep's bound.
  for (std::uint32_t k = 9; heard.pairs.size() < ArpHelperProtocol::kMaxRangeReplies; ++k) {
    ASSERT_EQ(take(reply(first + k, 0)), "") << k;
  }
  // Past that bound a new pair is refused, even at an address with no MAC kept yet, while a pair
  // already kept still passes without growing the list.
  EXPECT_EQ(take(reply(first + 0xFFFF, 1)), "too many answers for one sweep");
  EXPECT_EQ(take(reply(first + 9, 0)), "");
  EXPECT_EQ(heard.pairs.size(), ArpHelperProtocol::kMaxRangeReplies);
}

}  // namespace
