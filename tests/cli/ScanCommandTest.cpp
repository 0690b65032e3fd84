/*
 * Checks the command-line front end of a headless sweep. ScanCommand::Parse turns an argument
 * vector into Options or a one-line error. Usage and Timing produce the text a person or a script
 * reads. DefaultInterface then picks a LinkAdapter for parsed Options, so several tests build
 * Options by hand in the same shape Parse returns. The last test drives HeadlessSweepView inside
 * the Qt event loop: Await arms it for the sweep and identity completions it must wait for, and
 * those completions end the loop.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <functional>

#include "base/Ipv4Address.h"
#include "base/Ipv4RangeList.h"
#include "cli/HeadlessSweepView.h"
#include "cli/ScanCommand.h"

namespace {
using Args = std::vector<std::string>;

TEST(ScanCommand, ParsesWhatScriptsMayAskFor) {
  std::string error;
  // A bare start gives the defaults: method 1, a 10 ms pace, a table, and a count from .1 up to
  // .254, which is 254 addresses.
  auto o = ScanCommand::Parse({"10.77.0.1"}, error);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->method, 1);
  EXPECT_EQ(o->count, 254);  // up to .254, as the window proposes for an adapter
  EXPECT_EQ(o->paceMs, 10);
  EXPECT_EQ(o->format, ScanCommand::Format::Table);

  o = ScanCommand::Parse({"--method", "arp", "--count", "20", "--pace", "0", "--format", "json", "--makers-only",
                          "--new-since", "old.json", "192.168.1.100"},
                         error);
  ASSERT_TRUE(o) << error;
  // --method arp parses to method 2.
  EXPECT_EQ(o->method, 2);
  EXPECT_EQ(o->count, 20);
  EXPECT_EQ(o->paceMs, 0);
  EXPECT_TRUE(o->makersOnly);
  EXPECT_EQ(o->newSince, "old.json");
  EXPECT_EQ(o->format, ScanCommand::Format::Json);
  // From .100 the default count still stops at .254: 254 - 100 + 1 = 155.
  EXPECT_EQ(ScanCommand::Parse({"10.0.0.100"}, error)->count, 155);
  EXPECT_TRUE(ScanCommand::Parse({"--help"}, error)->help);
  EXPECT_TRUE(ScanCommand::Parse({"10.77.0.1"}, error)->interface.empty());
  EXPECT_FALSE(ScanCommand::Parse({"10.77.0.1"}, error)->verbose);
  EXPECT_TRUE(ScanCommand::Parse({"10.77.0.1"}, error)->identity);  // devices are asked what they are
  // --no-identity is accepted before or after the start and next to other flags; both orders must
  // clear identity.
  for (const Args& args : {Args{"--no-identity", "10.77.0.1"}, Args{"10.77.0.1", "--no-identity", "--format", "csv"}}) {
    o = ScanCommand::Parse(args, error);
    ASSERT_TRUE(o) << error;
    EXPECT_FALSE(o->identity);
  }

  // -v and --verbose set the same switch, and where options sit relative to the start does not
  // matter.
  for (const Args& args :
       {Args{"--interface", "enp3s0", "-v", "10.77.0.1"}, Args{"--verbose", "10.77.0.1", "--interface", "enp3s0"}}) {
    o = ScanCommand::Parse(args, error);
    ASSERT_TRUE(o) << error;
    EXPECT_EQ(o->interface, "enp3s0");
    EXPECT_TRUE(o->verbose);
  }
}

TEST(ScanCommand, UsageTellsTheIdentityAndHowToSkipIt) {
  const std::string usage = ScanCommand::Usage();
  // Each word must appear somewhere in the usage text; a missing one is printed with the failure.
  for (const char* word : {"[--no-identity]", "name", "model", "title", "server", "dns", "onvif", "Device"}) {
    EXPECT_NE(usage.find(word), std::string::npos) << word;
  }
  std::size_t from = 0;
  // Walks the text one newline at a time, with from moving past each '\n', so every
  // newline-terminated line is measured and must stay within 90 characters.
  for (std::size_t to; (to = usage.find('\n', from)) != std::string::npos; from = to + 1) {
    EXPECT_LE(to - from, 90u) << usage.substr(from, to - from);  // fits a terminal
  }
}

// The benchmark reads this line: its form is fixed.
TEST(ScanCommand, TheTimingLineOfVerbose) {
  SweepController::SweepReport report;
  // Both time points are built from the clock's zero point, so the gap is exactly 2871 ms whenever
  // the test runs.
  report.firstWorker = std::chrono::steady_clock::time_point{} + std::chrono::hours(5);
  report.lastAnswer = report.firstWorker + std::chrono::milliseconds(2871);
  EXPECT_EQ(ScanCommand::Timing(report, false), "sweep answered in 2871 ms; identity: off");
  // Identity asked for, but lastIdentity left as the report starts it, reads as 'none'; identity
  // false reads as 'off'.
  EXPECT_EQ(ScanCommand::Timing(report, true), "sweep answered in 2871 ms; identity: none");
  // 412700 microseconds after the last answer prints as 412 ms: the fraction is dropped, not
  // rounded up to 413.
  report.lastIdentity = report.lastAnswer + std::chrono::microseconds(412'700);
  EXPECT_EQ(ScanCommand::Timing(report, true), "sweep answered in 2871 ms; identity: last answer 412 ms after it");
  report.lastIdentity = report.lastAnswer - std::chrono::milliseconds(35);
  // A lastIdentity 35 ms earlier than lastAnswer is printed as a positive '35 ms before it', never
  // as a negative number.
  EXPECT_EQ(ScanCommand::Timing(report, true), "sweep answered in 2871 ms; identity: last answer 35 ms before it");
}

// An adapter of one network.
LinkAdapter AdapterOn(const char* name, Ipv4Address address, int prefix) {
  // Only the name and one network are set; the adapter's other fields keep their defaults.
  LinkAdapter a;
  a.name = name;
  a.networks.push_back({address, prefix});
  return a;
}

TEST(ScanCommand, TheDefaultAdapterIsTheOneWhoseNetworkHoldsTheStart) {
  const std::vector<LinkAdapter> adapters = {AdapterOn("eth0", Ipv4Address(192, 168, 1, 2), 24),
                                             AdapterOn("eth1", Ipv4Address(10, 77, 0, 2), 24)};
  struct Case {
    const char* start;
    unsigned char method;
    bool usable;
    const char* chosen;
  };
  const Case cases[] = {
      {"10.77.0.1", 2, true, "eth1"},   {"10.77.0.2", 2, true, "eth1"},  // its own address too
      {"192.168.1.9", 1, true, "eth0"}, {"10.78.0.1", 1, true, ""},      // routed: ping goes on without
      {"10.78.0.1", 2, false, ""},
  };
  for (const Case& c : cases) {
    ScanCommand::Options o;
    o.start = c.start;
    o.method = c.method;
    // chosen starts as 'stale' so each case proves DefaultInterface overwrites it, even with an
    // empty name when no adapter fits.
    std::string chosen = "stale", error;
    // The result says whether the run can go ahead. A start outside every network is usable with
    // method 1 and no adapter, but with method 2 it needs an adapter whose network holds the
    // start.
    EXPECT_EQ(ScanCommand::DefaultInterface(o, adapters, chosen, error), c.usable) << c.start;
    EXPECT_EQ(chosen, c.chosen) << c.start;
    if (!c.usable) {
      // The refusal quotes the start and lists every adapter name in the order given.
      EXPECT_EQ(error,
                "no Ethernet adapter has a network holding 10.78.0.1 (adapters: eth0, eth1); choose one with "
                "--interface");
    }
  }
  ScanCommand::Options o;
  o.start = "10.78.0.1";
  o.method = 2;
  std::string chosen, error;
  // With no adapters at all, the message says so instead of listing names.
  EXPECT_FALSE(ScanCommand::DefaultInterface(o, {}, chosen, error));
  EXPECT_NE(error.find("there is no Ethernet adapter"), std::string::npos) << error;
}

TEST(ScanCommand, TheStartChoosesTheRangeOfItsSlash24) {
  struct Case {
    Args args;
    const char* start;
    long count;
  };
  // Without --count, a start at .0 moves to .1, and the count runs up to .254; .200 gives 254 -
  // 200 + 1 = 55. With --count, the start stays as written, even at .0 or .255.
  const Case cases[] = {
      {{"10.77.0.0"}, "10.77.0.1", 254},  // the network's address: its hosts .1 to .254
      {{"10.77.0.1"}, "10.77.0.1", 254},
      {{"10.77.0.200"}, "10.77.0.200", 55},
      {{"10.77.0.254"}, "10.77.0.254", 1},
      {{"--count", "3", "10.77.0.0"}, "10.77.0.0", 3},      // asked for: from .0
      {{"--count", "2", "10.77.0.255"}, "10.77.0.255", 2},  // .255 then .0, as the window wraps
  };
  for (const Case& c : cases) {
    std::string error;
    const auto o = ScanCommand::Parse(c.args, error);
    ASSERT_TRUE(o) << ::testing::PrintToString(c.args) << ": " << error;
    EXPECT_EQ(o->start, c.start);
    EXPECT_EQ(o->count, c.count) << c.start;
    EXPECT_FALSE(o->range) << c.start;  // a plain start: the workers' sweep of its /24
  }
  std::string error;
  // .255 alone leaves no host before .254, so Parse refuses and names both the broadcast address
  // and --count.
  EXPECT_FALSE(ScanCommand::Parse({"10.77.0.255"}, error));
  EXPECT_NE(error.find("--count"), std::string::npos) << error;
  EXPECT_NE(error.find("broadcast"), std::string::npos) << error;
}

TEST(ScanCommand, ErrorsShowNoControlCharacterOfTheArguments) {
  // Control bytes embedded in arguments; every error must echo them only in printable form.
  const std::string escape = "\x1b[2J\x1b]0;owned\x07";
  const Args cases[] = {
      {escape},
      {"10.77.0.1", escape},
      {"--" + escape, "10.77.0.1"},
      {"--method", escape, "10.77.0.1"},
      {"--count", "1\r2", "10.77.0.1"},
      {"--pace",
       "\x9b"
       "31m",
       "10.77.0.1"},
      {"--format", "json\n", "10.77.0.1"},
      {"--interface", "eth\x1b[0m", "10.77.0.1"},
      {"10.94.0.0/16" + escape},
      {"10.94.0.1-" + escape},
      {"--rate", escape, "10.94.0.0/16"},
  };
  for (const Args& args : cases) {
    std::string error;
    ASSERT_FALSE(ScanCommand::Parse(args, error));
    // Bytes are compared unsigned, so the 0x9b case and any other byte above 0x7e fail, as well as
    // those below 0x20.
    for (unsigned char c : error) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << ::testing::PrintToString(error);
  }
  std::string error;
  ScanCommand::Parse({"ab\x1b"
                      "c"},
                     error);
  // The escape byte is echoed as the four printable characters \x1b inside single quotes, so the
  // rest of the argument still reads as typed.
  EXPECT_EQ(error, "'ab\\x1bc' is not a dotted IPv4 address");
}

TEST(ScanCommand, RefusesWhatCannotBeSwept) {
  // Refused: malformed addresses, a second start, and out-of-range or non-numeric values. Also
  // refused: unknown or misspelt flags, a flag missing its value, and empty, path-like or overlong
  // interface names. So are options that clash with --discover, and --listen without it.
  const Args bad[] = {
      {},
      {"10.77.0"},
      {"0010.1.1.1"},
      {"10.77.0.1."},
      {"10.77.0.256"},
      {"cam1.lab.example"},
      {"10.77.0.1", "10.77.0.2"},
      {"--count", "0", "10.77.0.1"},
      {"--count", "255", "10.77.0.1"},
      {"--count", "ten", "10.77.0.1"},
      {"--pace", "11", "10.77.0.1"},
      {"--pace", "-1", "10.77.0.1"},
      {"--method", "icmp", "10.77.0.1"},
      {"--format", "xml", "10.77.0.1"},
      {"--frobnicate", "10.77.0.1"},
      {"10.77.0.1", "--count"},
      {"10.77.0.255"},  // the broadcast address, and nothing after it up to .254
      {"--new-since", "", "10.77.0.1"},
      {"--interface", "", "10.77.0.1"},
      {"--interface", "../eth0", "10.77.0.1"},
      {"--interface", "a-name-far-too-long", "10.77.0.1"},
      {"10.77.0.1", "--interface"},
      {"--no-identity=yes", "10.77.0.1"},
      {"--no-identities", "10.77.0.1"},
      {"--discover", "10.77.0.1"},  // a discovery run finds its own targets
      {"--discover", "--listen", "0"},
      {"--discover", "--listen", "601"},
      {"--discover", "--listen", "5s"},
      {"--discover", "--listen"},
      {"--listen", "5", "10.77.0.1"},  // a sweep listens for nothing
      {"--discover", "--method", "arp"},
      {"--discover", "--count", "5"},
      {"--discover", "--no-identity"},
  };
  for (const Args& args : bad) {
    std::string error;
    EXPECT_FALSE(ScanCommand::Parse(args, error)) << ::testing::PrintToString(args);
    EXPECT_FALSE(error.empty());
    // Every refusal is a single line with no embedded newline.
    EXPECT_EQ(error.find('\n'), std::string::npos);  // one line
  }
}

// START written as a range is swept as written; a range of one run inside a
// /24 goes the workers' way (its pace), any other at a rate of frames a second.
TEST(ScanCommand, ARangeIsSweptAsWritten) {
  struct Case {
    Args args;
    const char* swept;  // Ipv4RangeList::Text
    bool oneRun;
    int rate;
    int paceMs;
  };
  const Case cases[] = {
      {{"10.94.0.0/16"}, "10.94.0.1-10.94.255.254", false, 500, 10},
      {{"--rate", "5000", "10.94.0.1-10.94.3.254"}, "10.94.0.1-10.94.3.254", false, 5000, 10},
      {{"--rate", "10000", "--method", "arp", "10.94.0.0/20"}, "10.94.0.1-10.94.15.254", false, 10000, 10},
      {{"--rate", "10", "10.94.0.0/24, 10.95.0.5 ,10.96.0.0/30"},
       "10.94.0.1-10.94.0.254,10.95.0.5,10.96.0.1-10.96.0.2",
       false,
       10,
       10},
      {{"--rate", "50", "10.77.0.5,10.77.0.9"}, "10.77.0.5,10.77.0.9", false, 50, 10},  // two runs
      {{"10.77.0.250-10.77.1.3"}, "10.77.0.250-10.77.1.3", false, 500, 10},             // across two /24s
      {{"10.77.0.0/24"}, "10.77.0.1-10.77.0.254", true, 500, 10},
      {{"--pace", "0", "10.77.0.10-10.77.0.20"}, "10.77.0.10-10.77.0.20", true, 500, 0},
      {{"10.77.0.5/32"}, "10.77.0.5", true, 500, 10},
      {{"10.77.0.1-10.77.0.100,10.77.0.50-10.77.0.254"}, "10.77.0.1-10.77.0.254", true, 500, 10},  // merged
  };
  for (const Case& c : cases) {
    std::string error;
    const auto o = ScanCommand::Parse(c.args, error);
    ASSERT_TRUE(o) << ::testing::PrintToString(c.args) << ": " << error;
    // range holds the parsed Ipv4RangeList; Text() gives its normalised form, with blanks dropped
    // and overlapping runs merged.
    ASSERT_TRUE(o->range) << c.swept;
    EXPECT_EQ(o->range->Text(), c.swept);
    // SingleBlockRun has a value only for one contiguous run inside a single /24, and that choice
    // decides between pace and rate.
    EXPECT_EQ(o->range->SingleBlockRun().has_value(), c.oneRun) << c.swept;
    EXPECT_EQ(o->rate, c.rate) << c.swept;
    EXPECT_EQ(o->paceMs, c.paceMs) << c.swept;
    // start keeps the argument exactly as typed, blanks included, although range is normalised.
    EXPECT_EQ(o->start, c.args.back());  // as given
  }
}

// Each refusal is the one line a person reads; a range written wrongly gets
// the range reader's own.
TEST(ScanCommand, RefusesARangeOrARateItCannotSweep) {
  // rateHere is the refusal whenever --rate comes with a plain start or with one run inside a /24,
  // a whole /24 included.
  const std::string rateHere =
      "--rate goes with a range beyond one run inside a /24; a sweep of one such run keeps its 10 ms pace, which "
      "--pace sets";
  const std::string paceHere =
      "--pace goes with a sweep of one run inside a /24; a range beyond that is paced in frames a second, which --rate "
      "sets";
  const std::string countHere =
      "--count goes with a plain start address; a range says itself which addresses are swept";
  // --rate accepts only plain decimal integers from 10 to 10000, so '5e3' and an empty value are
  // refused with the value quoted. A trailing comma split off from the next argument counts as one
  // start too many.
  const struct {
    Args args;
    std::string error;
  } cases[] = {
      {{"--count", "5", "10.94.0.0/16"}, countHere},
      {{"10.77.0.0/24", "--count", "5"}, countHere},
      {{"--rate", "500", "10.77.0.1"}, rateHere},
      {{"--rate", "100", "--count", "3", "10.77.0.1"}, rateHere},
      {{"--rate", "500", "10.77.0.0/24"}, rateHere},
      {{"--rate", "500", "10.77.0.20-10.77.0.30"}, rateHere},
      {{"--pace", "5", "10.94.0.0/16"}, paceHere},
      {{"--pace", "10", "10.77.0.5,10.77.0.9"}, paceHere},
      {{"--rate", "9", "10.94.0.0/16"}, "--rate takes frames a second from 10 to 10000, not '9'"},
      {{"--rate", "10001", "10.94.0.0/16"}, "--rate takes frames a second from 10 to 10000, not '10001'"},
      {{"--rate", "5e3", "10.94.0.0/16"}, "--rate takes frames a second from 10 to 10000, not '5e3'"},
      {{"--rate", "", "10.94.0.0/16"}, "--rate takes frames a second from 10 to 10000, not ''"},
      {{"10.94.0.0/16", "--rate"}, "--rate needs a value"},
      {{"--discover", "--rate", "500"}, "--discover and --rate go apart: a discovery run paces its own questions"},
      {{"--discover", "10.94.0.0/16"}, "--discover takes no start address or range ('10.94.0.0/16')"},
      {{"10.94.0.0/24,", "10.95.0.0/24"},
       "one start address or range only: '10.95.0.0/24' is one too many; a list of ranges is one argument, quoted "
       "when it has blanks"},
      {{}, "a start address or range is needed (for example 10.77.0.1 or 10.94.0.0/16)"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(ScanCommand::Parse(c.args, error)) << ::testing::PrintToString(c.args);
    EXPECT_EQ(error, c.error) << ::testing::PrintToString(c.args);
  }
  // Reversed, beyond a /16, garbage, host bits set: Ipv4RangeList's line, whatever comes with it.
  for (const char* range :
       {"10.94.3.254-10.94.0.1", "10.94.0.0/15", "10.94.0.0-10.95.0.0", "10.94.0.0/16,10.95.0.0/24", "10.94.3.0/16",
        "10.94.0.0/x", "10.94.0.0/33", "cam-1.lab.example", "10.94.0.0/24,", "10.94.0.0/24 10.95.0.0/24", "-"}) {
    std::string expected;
    // The expected text comes from Ipv4RangeList::Parse itself, so ScanCommand must pass the range
    // reader's message through unchanged.
    ASSERT_FALSE(Ipv4RangeList::Parse(range, expected)) << range;
    // A bad range is judged before the other options. Even with --count, which would draw
    // countHere for a good range, the range reader's message is the one returned.
    for (const Args& args :
         {Args{range}, Args{"--method", "arp", "--rate", "800", range}, Args{"--count", "3", range}}) {
      std::string error;
      EXPECT_FALSE(ScanCommand::Parse(args, error)) << range;
      EXPECT_EQ(error, expected) << range;
      EXPECT_EQ(error.find('\n'), std::string::npos);
    }
  }
}

// For a range, the adapter whose networks hold any of its addresses; the
// computer's own address counts (LinkAdapter::OnNetwork).
TEST(ScanCommand, TheDefaultAdapterForARangeHoldsAnyOfItsAddresses) {
  const std::vector<LinkAdapter> adapters = {AdapterOn("eth0", Ipv4Address(192, 168, 1, 2), 24),
                                             AdapterOn("eth1", Ipv4Address(10, 77, 0, 2), 24),
                                             AdapterOn("eth2", Ipv4Address(10, 80, 0, 1), 32)};
  const struct {
    const char* range;
    unsigned char method;
    bool usable;
    const char* chosen;
  } cases[] = {
      {"10.77.0.0/16", 2, true, "eth1"},  // the adapter's whole network inside the range
      {"10.77.0.200-10.77.3.254", 2, true, "eth1"},
      {"10.76.255.0-10.77.0.0", 2, true, "eth1"},  // its network's own address only
      {"10.0.0.1,192.168.1.2", 2, true, "eth0"},   // its own address only
      {"192.168.0.0/23,10.77.0.0/24", 2, true, "eth0"},
      {"10.80.0.0/24", 2, true, "eth2"},  // a /32 holds its own address
      {"10.80.0.2-10.80.0.9", 2, false, ""},
      {"10.76.0.0/16", 2, false, ""},
      {"10.76.0.0/16", 1, true, ""},  // ping goes on without one
  };
  for (const auto& c : cases) {
    ScanCommand::Options o;
    o.start = c.range;
    o.method = c.method;
    std::string chosen = "stale", error;
    // The test parses the range itself and fills o.range, giving DefaultInterface Options shaped
    // as Parse returns them for a range.
    o.range = Ipv4RangeList::Parse(c.range, error);
    ASSERT_TRUE(o.range) << c.range << ": " << error;
    EXPECT_EQ(ScanCommand::DefaultInterface(o, adapters, chosen, error), c.usable) << c.range;
    EXPECT_EQ(chosen, c.chosen) << c.range;
    if (!c.usable) {
      // For a range, the refusal says 'any of' and quotes the range text as given.
      EXPECT_EQ(error, std::string("no Ethernet adapter has a network holding any of ") + c.range +
                           " (adapters: eth0, eth1, eth2); choose one with --interface");
    }
  }
}

// --discover runs on the adapter it is given, or the first one up with a link,
// for at least --listen seconds; it takes no start address.
TEST(ScanCommand, ADiscoveryRunTakesAnAdapterAndHowLongToListen) {
  struct Case {
    Args args;
    int listen;
    const char* interface;
  };
  // --listen defaults to 5 seconds; 1 and 600 are accepted, while 0 and 601 are refused in the
  // test above. --pace and --format may come with --discover.
  const Case cases[] = {
      {{"--discover"}, 5, ""},
      {{"--listen", "1", "--discover"}, 1, ""},
      {{"--discover", "--listen", "600", "--interface", "eth1", "--format", "json", "--pace", "0"}, 600, "eth1"},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto o = ScanCommand::Parse(c.args, error);
    ASSERT_TRUE(o) << ::testing::PrintToString(c.args) << ": " << error;
    // --discover sets method 3 and leaves start empty; identity stays on, since --no-identity is
    // refused with it.
    EXPECT_EQ(o->method, 3);
    EXPECT_EQ(o->listenSeconds, c.listen);
    EXPECT_EQ(o->interface, c.interface);
    EXPECT_TRUE(o->start.empty());
    EXPECT_TRUE(o->identity);
  }
  auto adapter = [](const char* name, bool up, bool carrier) {
    LinkAdapter a;
    a.name = name;
    a.up = up;
    a.carrier = carrier;
    return a;
  };
  ScanCommand::Options o;
  o.method = 3;
  std::string chosen, error;
  // For method 3, DefaultInterface skips adapters that are down, or up without carrier, and takes
  // eth2, the first that is both up and has a carrier.
  EXPECT_TRUE(ScanCommand::DefaultInterface(
      o, {adapter("eth0", false, false), adapter("eth1", true, false), adapter("eth2", true, true)}, chosen, error));
  EXPECT_EQ(chosen, "eth2");
  // An adapter that is up but has no carrier is not enough; the refusal lists the adapters it
  // looked at.
  EXPECT_FALSE(ScanCommand::DefaultInterface(o, {adapter("eth0", true, false)}, chosen, error));
  EXPECT_EQ(error,
            "no Ethernet adapter is up with a link to discover on (adapters: eth0); plug one in, or choose one with "
            "--interface");
  EXPECT_FALSE(ScanCommand::DefaultInterface(o, {}, chosen, error));
  EXPECT_NE(error.find("there is no Ethernet adapter"), std::string::npos) << error;
}

// vantrel-scan prints its list once the sweep and the identity are both done,
// whichever ends first.
TEST(HeadlessSweepView, EndsTheEventLoopWhenTheSweepAndTheIdentityHaveBothFinished) {
  // The event loop's exit code: 0 when the view ended it, 1 when it was still running after 5 s.
  const auto run = [] {
    // guard turns a view that never ends the loop into exit code 1 after 5 s, instead of a hung
    // test.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    guard.start(5000);
    return QCoreApplication::exec();
  };
  HeadlessSweepView view;
  using Call = std::function<void()>;
  const Call sweep = [&view] { view.SweepFinished(); };
  const Call identity = [&view] { view.IdentityFinished(); };
  for (const auto& [first, second] : {std::pair{sweep, identity}, std::pair{identity, sweep}}) {
    // Await returns true when it has at least one completion to wait for; it is armed afresh for
    // each ordering.
    ASSERT_TRUE(view.Await(true, true));
    bool runningAfterFirst = false;
    // The first completion fires once exec is running; the pair's functions are copied into the
    // callback.
    QTimer::singleShot(0, [&, first = first, second = second] {
      first();
      // The second comes 20 ms later, so runningAfterFirst shows the loop survived the first
      // completion alone.
      QTimer::singleShot(20, [&, second] {
        runningAfterFirst = true;
        second();
      });
    });
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(runningAfterFirst);
  }
  // Only the sweep to wait for (--no-identity), or nothing at all.
  ASSERT_TRUE(view.Await(true, false));
  // With identity not awaited, the sweep's finish alone ends the loop.
  QTimer::singleShot(0, sweep);
  EXPECT_EQ(run(), 0);
  // With nothing to await, Await returns false and no loop is run.
  EXPECT_FALSE(view.Await(false, false));
}
}  // namespace
