/*
 * Tests LinkListenProtocol for the listen helper. Parse turns an argument vector into Arguments,
 * and Build writes them back. RunMs and LifetimeMs bound how long the helper may run. The *Line
 * builders each write one newline-ended output line, which ParseLine reads back into a Line tagged
 * by Kind. Heard then takes parsed lines one at a time and rejects repeats, lines past
 * kMaxHeardLines and anything after "done".
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/ArpHelperProtocol.h"
#include "link/LinkListenProtocol.h"

namespace {

using Args = std::vector<std::string>;
using Kind = LinkListenProtocol::Line::Kind;

// A unicast MAC that serves as the device in every built line.
const MacAddress kMac(0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E);

// The builders end each line with a newline, while ParseLine is given a line without it. This
// helper checks that the newline is there and strips it.
std::string WithoutNewline(std::string line) {
  EXPECT_EQ(line.back(), '\n');
  line.pop_back();
  return line;
}

// Options may come in any order. factory and echo6 are on unless --no-factory or --no-echo6 is
// given. Each case must also satisfy Parse(Build(x)) == x.
TEST(LinkListenProtocolArguments, TakesEveryGoodFormAndReadsBackWhatBuildWrites) {
  struct Good {
    Args args;
    const char* interface;
    int durationMs;
    bool factory, echo6;
  };
  const Good cases[] = {
      {{"--listen", "--interface", "eth0", "--duration", "5000"}, "eth0", 5000, true, true},
      {{"--duration", "500", "--no-echo6", "--interface", "enp3s0", "--listen"}, "enp3s0", 500, true, false},
      {{"--listen", "--no-factory", "--no-echo6", "--interface", "br-lan.10", "--duration", "600000"},
       "br-lan.10",
       600000,
       false,
       false},
  };
  for (const Good& c : cases) {
    // Starting from a non-empty error shows that a successful Parse clears it rather than leaving
    // it untouched.
    std::string error = "stale";
    const auto parsed = LinkListenProtocol::Parse(c.args, error);
    ASSERT_TRUE(parsed) << c.args[0] << ": " << error;
    EXPECT_TRUE(error.empty());
    EXPECT_TRUE(LinkListenProtocol::Asks(c.args));
    EXPECT_EQ(parsed->interface, c.interface);
    EXPECT_EQ(parsed->durationMs, c.durationMs);
    EXPECT_EQ(parsed->factory, c.factory);
    EXPECT_EQ(parsed->echo6, c.echo6);
    EXPECT_EQ(LinkListenProtocol::Parse(LinkListenProtocol::Build(*parsed), error), parsed);
  }
}

TEST(LinkListenProtocolArguments, RefusesEveryBadFormWithOneSafeLine) {
  struct Bad {
    Args args;
    const char* says;
  };
  // A duration must be plain decimal digits from 500 to 600000 with no leading zero, so 499,
  // 600001, "05000", "-5000" and "5e3" all fail. A 40-byte interface name is refused as too long,
  // not as a bad name.
  const Bad cases[] = {
      {{}, "no arguments"},
      {{"--interface", "eth0", "--duration", "5000"}, "--listen is missing"},
      {{"--listen", "--duration", "5000"}, "--interface is missing"},
      {{"--listen", "--interface", "eth0"}, "--duration is missing"},
      {{"--listen", "--listen", "--interface", "eth0", "--duration", "5000"}, "repeated option: --listen"},
      {{"--listen", "--interface", "eth0", "--duration", "5000", "--no-echo6", "--no-echo6"}, "repeated option"},
      {{"--listen", "--interface", "eth0", "--duration", "499"}, "duration must be 500 to 600000"},
      {{"--listen", "--interface", "eth0", "--duration", "600001"}, "duration must be"},
      {{"--listen", "--interface", "eth0", "--duration", "05000"}, "duration must be"},
      {{"--listen", "--interface", "eth0", "--duration", "-5000"}, "duration must be"},
      {{"--listen", "--interface", "eth0", "--duration", "5e3"}, "duration must be"},
      {{"--listen", "--interface", "eth0", "--duration"}, "no value for --duration"},
      {{"--listen", "--interface", "--duration", "5000"}, "no value for --interface"},
      {{"--listen", "--interface", "eth/0", "--duration", "5000"}, "not an interface name"},
      {{"--listen", "--interface", "eth0", "--duration", "5000", "--first", "10.0.0.1"}, "unknown option: --first"},
      {{"--listen", "--interface", "eth0", "--duration", "5000", "--check"}, "unknown option: --check"},
      {{"--listen", "--interface", "eth0", "--duration", "5000", "--no-factory", "--no-echo6", "x"}, "too many"},
      {{"--listen", "--interface", std::string(40, 'e'), "--duration", "5000"}, "argument too long"},
      {{"--listen", "--interface", "eth0", "--duration", "5000", "\x1b[2J\n"}, "unknown option: "},
  };
  for (const Bad& c : cases) {
    std::string error;
    // Each case names a substring the error must contain, so the test checks the reason as well as
    // the refusal.
    EXPECT_FALSE(LinkListenProtocol::Parse(c.args, error)) << c.says;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    // The cast to unsigned char makes bytes above 0x7F compare as large rather than negative. The
    // check therefore catches only control bytes, such as the escape sequence and newline in the
    // last case.
    for (const char ch : error) EXPECT_GE(static_cast<unsigned char>(ch), 0x20) << error;
  }
}

// At a 500 ms duration the run lasts the probe's sending time plus the answer wait. At 600000 ms
// the lifetime holds the duration itself. In both cases the lifetime adds the adapter wait before
// the run and the margin after it.
TEST(LinkListenProtocolArguments, LifeCoversTheAdaptersWaitTheSendingAndTheDuration) {
  LinkListenProtocol::Arguments asked;
  asked.interface = "eth0";
  asked.durationMs = 500;
  const long sending = LinkListenProtocol::kMaxSendingMs + LinkListenProtocol::kAnswerWaitMs;
  EXPECT_EQ(LinkListenProtocol::RunMs(asked), sending);
  EXPECT_EQ(LinkListenProtocol::LifetimeMs(asked),
            ArpHelperProtocol::kAdapterWaitMs + sending + ArpHelperProtocol::kLifetimeMarginMs);
  asked.durationMs = 600000;
  EXPECT_EQ(LinkListenProtocol::LifetimeMs(asked),
            ArpHelperProtocol::kAdapterWaitMs + 600000 + ArpHelperProtocol::kLifetimeMarginMs);
  // Every frame the factory probe may send fits in its sending time.
  EXPECT_LE((LinkListenProtocol::kMaxFactoryFrames + 2) * LinkListenProtocol::kFramePaceMs +
                LinkListenProtocol::kFactoryRoundGapMs + LinkListenProtocol::kEchoRepeatMs,
            LinkListenProtocol::kMaxSendingMs);
}

// Each builder's line parses back to its own kind and fields. The dhcp case shows that a name with
// a space, a newline and a control byte comes back unchanged.
TEST(LinkListenProtocolLines, ParseLineReadsBackWhatTheHelperWrites) {
  const std::uint32_t fresh = 0xC0A8016Cu;  // 192.168.1.108
  const Ipv6Address linkLocal = Ipv6Address::LinkLocalFromMac(kMac);
  const std::string longName(300, 'n');
  const std::string cutInACharacter = std::string(111, 'a') + "\xC3\xA9";  // é across byte 112

  auto line = LinkListenProtocol::ParseLine(WithoutNewline(LinkListenProtocol::ArpLine(0, kMac)));
  EXPECT_EQ(line.kind, Kind::kArp);
  // An arp line built for address 0 is read back as 0.
  EXPECT_EQ(line.address, 0u);
  EXPECT_EQ(line.mac, kMac);

  line = LinkListenProtocol::ParseLine(WithoutNewline(LinkListenProtocol::FactoryLine(fresh, kMac)));
  EXPECT_EQ(line.kind, Kind::kFactory);
  EXPECT_EQ(line.address, fresh);

  line = LinkListenProtocol::ParseLine(WithoutNewline(LinkListenProtocol::Echo6Line(linkLocal, kMac)));
  EXPECT_EQ(line.kind, Kind::kEcho6);
  EXPECT_EQ(line.ipv6, linkLocal);

  line = LinkListenProtocol::ParseLine(WithoutNewline(LinkListenProtocol::DhcpLine(kMac, 0, "cam 1\n\x01", "")));
  EXPECT_EQ(line.kind, Kind::kDhcp);
  EXPECT_EQ(line.address, 0u);
  EXPECT_EQ(line.name, "cam 1\n\x01");
  EXPECT_EQ(line.description, "");

  // A 300-byte name and a 113-byte description, whose last character takes two bytes, still fit in
  // kMaxLineBytes. The name is cut to kMaxTextBytes, and the description comes back as 111 bytes,
  // so the cut drops the split character whole instead of keeping half of it.
  const std::string longest = LinkListenProtocol::LldpLine(kMac, 0xFFFFFFFEu, longName, cutInACharacter);
  EXPECT_LE(longest.size(), LinkListenProtocol::kMaxLineBytes);
  line = LinkListenProtocol::ParseLine(WithoutNewline(longest));
  EXPECT_EQ(line.kind, Kind::kLldp) << line.refusal;
  EXPECT_EQ(line.address, 0xFFFFFFFEu);
  EXPECT_EQ(line.name, std::string(LinkListenProtocol::kMaxTextBytes, 'n'));
  EXPECT_EQ(line.description, std::string(111, 'a'));

  line = LinkListenProtocol::ParseLine(WithoutNewline(LinkListenProtocol::UnavailableLine("echo6")));
  EXPECT_EQ(line.kind, Kind::kUnavailable);
  EXPECT_EQ(line.part, "echo6");
  // "done" carries no fields and parses on its own.
  EXPECT_EQ(LinkListenProtocol::ParseLine("done").kind, Kind::kDone);
}

TEST(LinkListenProtocolLines, RefusesEveryOtherLineWithAReason) {
  const char* cases[] = {
      "",
      " done",
      "done ",
      "done now",
      "DONE",
      "arp 10.0.0.1",
      "arp 10.0.0.1  00:1A:2B:3C:4D:5E",
      "arp 10.0.0.1 00:1a:2b:3c:4d:5e",
      "arp 10.0.0.01 00:1A:2B:3C:4D:5E",
      "arp 10.0.0.1 00:00:00:00:00:00",
      "arp 10.0.0.1 FF:FF:FF:FF:FF:FF",
      "arp 10.0.0.1 01:00:5E:00:00:01",
      "arp 10.0.0.1 00:1A:2B:3C:4D:5E x",
      "arp 10.0.0.1\t00:1A:2B:3C:4D:5E",
      "factory 0.0.0.0 00:1A:2B:3C:4D:5E",
      "echo6 FE80::1 00:1A:2B:3C:4D:5E",
      "echo6 fe80::0:1 00:1A:2B:3C:4D:5E",
      "echo6 ff02::1 00:1A:2B:3C:4D:5E",
      "echo6 :: 00:1A:2B:3C:4D:5E",
      "echo6 fe80::1%eth0 00:1A:2B:3C:4D:5E",
      "echo6 10.0.0.1 00:1A:2B:3C:4D:5E",
      "dhcp 00:1A:2B:3C:4D:5E - - -",  // fine, checked below as a contrast
      "dhcp 00:1A:2B:3C:4D:5E 0.0.0.0 - -",
      "dhcp 00:1A:2B:3C:4D:5E - 6 -",
      "dhcp 00:1A:2B:3C:4D:5E - 6G -",
      "dhcp 00:1A:2B:3C:4D:5E - 6A -",
      "dhcp 00:1A:2B:3C:4D:5E - 61",
      "lldp 00:1A:2B:3C:4D:5E - - - -",
      "unavailable",
      "unavailable arp",
      "unavailable echo6 factory",
      "reply 10.0.0.1 00:1A:2B:3C:4D:5E",
  };
  for (const char* text : cases) {
    const auto line = LinkListenProtocol::ParseLine(text);
    // The dhcp line with "-" in every optional field is accepted, which shows what a minimal good
    // dhcp line looks like.
    if (std::string(text) == "dhcp 00:1A:2B:3C:4D:5E - - -") {
      EXPECT_EQ(line.kind, Kind::kDhcp);
      continue;
    }
    EXPECT_EQ(line.kind, Kind::kRefused) << text;
    EXPECT_FALSE(line.refusal.empty()) << text;
  }
  // A text of more than kMaxTextBytes, and a line of more than kMaxLineBytes.
  const std::string tooLong =
      "dhcp 00:1A:2B:3C:4D:5E - " + std::string(2 * LinkListenProtocol::kMaxTextBytes + 2, 'a') + " -";
  // The text is well over kMaxTextBytes, so the line is refused rather than cut.
  EXPECT_EQ(LinkListenProtocol::ParseLine(tooLong).kind, Kind::kRefused);
  // A 600-byte line exceeds kMaxLineBytes and is refused.
  EXPECT_EQ(LinkListenProtocol::ParseLine(std::string(600, 'a')).kind, Kind::kRefused);
}

// Take returns an empty string on acceptance and a reason on rejection. The same arp line twice is
// rejected. A factory line for the same address and MAC counts as new evidence, an unavailable
// part is taken once, and a refused parse is rejected.
TEST(LinkListenProtocolLines, HeardTakesEachDeviceOnceUpToTheBoundAndNothingAfterDone) {
  LinkListenProtocol::Heard heard;
  const auto arp = LinkListenProtocol::ParseLine("arp 10.0.0.1 00:1A:2B:3C:4D:5E");
  const auto factory = LinkListenProtocol::ParseLine("factory 10.0.0.1 00:1A:2B:3C:4D:5E");
  const auto unavailable = LinkListenProtocol::ParseLine("unavailable echo6");
  EXPECT_EQ(heard.Take(arp), "");
  EXPECT_NE(heard.Take(arp), "");
  EXPECT_EQ(heard.Take(factory), "");  // another kind of evidence
  EXPECT_EQ(heard.Take(unavailable), "");
  EXPECT_NE(heard.Take(unavailable), "");
  EXPECT_NE(heard.Take(LinkListenProtocol::ParseLine("bogus")), "");
  // Each i is a distinct address, so every line is new and is taken until Count reaches the bound.
  for (std::uint32_t i = 2; heard.Count() < LinkListenProtocol::kMaxHeardLines; ++i) {
    ASSERT_EQ(heard.Take(LinkListenProtocol::ParseLine(WithoutNewline(LinkListenProtocol::ArpLine(i, kMac)))), "");
  }
  // Past the bound a new device is rejected, and Count stays at kMaxHeardLines.
  EXPECT_NE(heard.Take(LinkListenProtocol::ParseLine("arp 10.9.9.9 00:1A:2B:3C:4D:5E")), "");
  EXPECT_EQ(heard.Count(), LinkListenProtocol::kMaxHeardLines);
  // "done" is still taken at the bound. After it every line is rejected, including a second
  // "done".
  EXPECT_EQ(heard.Take(LinkListenProtocol::ParseLine("done")), "");
  EXPECT_TRUE(heard.Done());
  EXPECT_NE(heard.Take(LinkListenProtocol::ParseLine("unavailable factory")), "");
  EXPECT_NE(heard.Take(LinkListenProtocol::ParseLine("done")), "");
}

}  // namespace
