/*
 * Probes the lab with Pingcl, kwIPcl and NeighbourResolver as the program calls them. It covers
 * round trips to live, silent, ignoring and unreachable targets, and MAC look-ups for each
 * neighbour and for off-link hosts. It also covers an abandoned neighbour look-up, runs as an
 * ordinary user, many threads at once, and malformed targets that must send nothing. Expected
 * results come from LabSession::Topology. The second group refuses ICMP datagram sockets, so root
 * pings through a raw socket and an ordinary user gets none.
 */
#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "NetLab.h"
#include "net/Ipv4Text.h"
#include "net/NeighbourResolver.h"
#include "net/Pingcl.h"
#include "net/kwIPcl.h"
#include "support/RecordingMessagePresenter.h"

namespace {
using Clock = std::chrono::steady_clock;

class ProbesLab : public NetLab {};

const LabTopology& Site() { return LabSession::Topology(); }

// The MACs of the devices at one address: the neighbour table holds any one of them.
std::vector<std::string> Macs(const std::vector<LabTopology::Device>& group) {
  std::vector<std::string> macs;
  for (const LabTopology::Device& d : group) macs.push_back(d.mac);
  return macs;
}

bool OneOf(const std::string& mac, const std::vector<std::string>& macs) {
  return std::find(macs.begin(), macs.end(), mac) != macs.end();
}

// The first device that answers ping, with a name in the lab's DNS when asked.
const LabTopology::Device& Answering(bool named = false) {
  // Devices on foreign subnets and those that ignore ping are passed over. With none left it
  // records a failure and still returns the first device, so the caller has a reference.
  for (const LabTopology::Device& d : Site().devices) {
    if (!d.foreign && !d.ignoresPing && (!named || !d.hostname.empty())) return d;
  }
  ADD_FAILURE() << "no device of the lab answers ping";
  return Site().devices.front();
}

// 10.1.2.3 as 010.001.002.003.
std::string WithLeadingZeros(const std::string& address) {
  // Each part is padded to three digits when its following dot, or the end, is reached; the loop
  // runs to i == size so the last part is flushed. A part longer than three digits is kept as it
  // is.
  std::string out, part;
  for (std::size_t i = 0; i <= address.size(); ++i) {
    if (i == address.size() || address[i] == '.') {
      out += (out.empty() ? "" : ".") + std::string(3 - std::min<std::size_t>(part.size(), 3), '0') + part;
      part.clear();
    } else {
      part += address[i];
    }
  }
  return out;
}

bool IsMacText(const std::string& text) {
  // Exactly six pairs of upper-case hex digits with colons at positions 2, 5, 8, 11 and 14, e.g.
  // 00:1A:2B:3C:4D:5E; lower-case letters fail.
  if (text.size() != 17) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i % 3 == 2 ? c != ':' : !(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

TEST_F(ProbesLab, LiveDevicesAnswerWithARoundTripOfAtLeastOne) {
  // The router, the host behind it and the computer's own address count as live, besides each
  // subnet device that answers ping.
  std::vector<std::string> live{Site().router.address, Site().far.address, Site().computer.address};
  for (const LabTopology::Device& d : Site().OnSubnet()) {
    if (!d.ignoresPing) live.push_back(d.ip);
  }
  Pingcl p;
  for (const std::string& target : live) EXPECT_GE(p.Ping(target), 1) << target;
  // Leading zeros are cleaned away, host names looked up in the lab's DNS.
  EXPECT_GE(p.Ping(WithLeadingZeros(Answering().ip)), 1) << WithLeadingZeros(Answering().ip);
  EXPECT_GE(p.Ping(Answering(true).hostname), 1) << Answering(true).hostname;
}

TEST_F(ProbesLab, SilenceAndIgnoredPingAreNoAnswer) {
  Pingcl p;
  // The timeout is 1000 ms; the ceiling leaves room for scheduling around it.
  const auto start = Clock::now();
  EXPECT_EQ(p.Ping(Site().silentAddress), 0);
  const double waited = MillisecondsSince(start);
  EXPECT_GE(waited, 950.0);  // the whole timeout, nothing ended it early
  EXPECT_LT(waited, 2500.0);

  for (const LabTopology::Device& d : Site().OnSubnet()) {
    if (d.ignoresPing) {
      EXPECT_EQ(p.Ping(d.ip), 0) << d.name;
    }
  }
  // A name the lab's DNS cannot resolve also counts as no answer.
  EXPECT_EQ(p.Ping("nothing." + Site().domain), 0);
}

TEST_F(ProbesLab, TheRoutersUnreachableIsNoAnswer) {
  Pingcl p;
  // 900 ms lies under the 1000 ms timeout, so only an error ending the wait can meet the bound.
  const auto start = Clock::now();
  EXPECT_EQ(p.Ping(Site().unreachableAddress), 0);
  // The router says so at once; the error ends the wait.
  EXPECT_LT(MillisecondsSince(start), 900.0);
}

TEST_F(ProbesLab, EveryNeighbourGivesItsOwnMacAddress) {
  struct Expected {
    std::string ip;
    std::vector<std::string> macs;  // any one of them, where devices share the address
  };
  // The computer's own address must give its own MAC; a shared address accepts any of its devices'
  // MACs.
  std::vector<Expected> neighbours{{Site().router.address, {Site().router.mac}},
                                   {Site().computer.address, {Site().computer.mac}}};
  for (const auto& group : Site().AddressGroups()) neighbours.push_back({group.front().ip, Macs(group)});

  for (const Expected& n : neighbours) {
    Pingcl p;
    // Pingcl with 1 gives colon-separated text, and kwIPcl writes the same form into the buffer.
    // The buffer starts filled with 'x', so a missing terminator would show.
    const std::string mac = p.GetMACAddress(n.ip, 1);
    EXPECT_TRUE(IsMacText(mac)) << n.ip << ": " << mac;
    EXPECT_TRUE(OneOf(mac, n.macs)) << n.ip << ": " << mac;

    kwIPcl ip;
    char buffer[32];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(ip.HasMACAddress(n.ip, buffer, sizeof buffer, 1), 1) << n.ip;
    EXPECT_TRUE(OneOf(buffer, n.macs)) << n.ip << ": " << buffer;
    // With 0 the MAC comes back bare, 12 characters. Colons are put back at 2, 5, 8, 11 and 14,
    // each insert shifting the rest by one: 001A2B3C4D5E becomes 00:1A:2B:3C:4D:5E.
    std::string bare = ip.GetMACAddress(n.ip, 0);
    EXPECT_EQ(bare.size(), 12u) << n.ip << ": " << bare;
    for (std::size_t colon = 2; colon < bare.size(); colon += 3) bare.insert(colon, 1, ':');
    EXPECT_TRUE(OneOf(bare, n.macs)) << n.ip << ": " << bare;
  }

  kwIPcl ip;
  char small[6];
  // A 6-byte buffer still counts as found and holds the first five characters and a terminator.
  EXPECT_EQ(ip.HasMACAddress(Site().router.address, small, sizeof small, 1), 1);
  EXPECT_EQ(std::string(small), Site().router.mac.substr(0, sizeof small - 1));
}

TEST_F(ProbesLab, ASilentAddressHasNoMacAddress) {
  Pingcl p;
  EXPECT_EQ(p.GetMACAddress(Site().silentAddress, 1), "");
  kwIPcl ip;
  char buffer[32] = "stale";
  // The buffer starts with old text, which a failed look-up must clear.
  EXPECT_EQ(ip.HasMACAddress(Site().silentAddress, buffer, sizeof buffer, 1), 0);
  EXPECT_STREQ(buffer, "");
}

// A closing sweep abandons the look-ups still waiting: they give up at once
// with no answer, and wait as usual again once allowed to.
TEST_F(ProbesLab, AnAbandonedLookUpGivesUpWithoutAnAnswer) {
  const auto target = Ipv4Text::ParseNumeric(Site().silentAddress);
  ASSERT_TRUE(target);
  NeighbourResolver::Resolution found;
  const Clock::time_point start = Clock::now();
  // Resolve blocks on the silent address in its own thread until the main thread abandons the wait
  // 300 ms later. The flag is reset right after the join so later look-ups wait normally, which
  // the router look-up at the end checks.
  std::thread waiting([&] { found = NeighbourResolver::Resolve(*target, NeighbourResolver::Evidence::Answered); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  NeighbourResolver::AbandonWaits(true);
  waiting.join();
  const auto took = Clock::now() - start;
  NeighbourResolver::AbandonWaits(false);
  EXPECT_FALSE(found.mac);
  EXPECT_EQ(found.error, 0);
  // Left alone, the kernel takes three requests a second apart to give up.
  EXPECT_LT(took, std::chrono::milliseconds(2500));

  kwIPcl ip;
  EXPECT_EQ(ip.GetMACAddress(Site().router.address, 1), Site().router.mac);
}

TEST_F(ProbesLab, TheHostBehindTheRouterAnswersButHasNoMacAddress) {
  Pingcl p;
  EXPECT_GE(p.Ping(Site().far.address), 1);
  const auto start = Clock::now();
  // The far host answered ping above, yet its MAC look-up must come back empty.
  EXPECT_EQ(p.GetMACAddress(Site().far.address, 1), "");
  kwIPcl ip;
  char buffer[32];
  EXPECT_EQ(ip.HasMACAddress(Site().unreachableAddress, buffer, sizeof buffer, 1), 0);
  // Off-link: the route says so and nothing is resolved (that would take 3 s).
  EXPECT_LT(MillisecondsSince(start), 500.0);
}

TEST_F(ProbesLab, ProbesWorkForAnOrdinaryUser) {
  const auto& devices = Site().devices;
  ASSERT_GE(devices.size(), 2u);
  const LabTopology::Device& pinged = Answering();
  // RunUnprivileged returns the lambda's text as "rtt mac", split below at the first space; the
  // MAC looked up is the second device's, compared exactly.
  const LabTopology::Device& looked = devices[1];
  std::string result;
  ASSERT_TRUE(LabSession::RunUnprivileged(
      [&] {
        Pingcl p;
        return std::to_string(p.Ping(pinged.ip)) + " " + p.GetMACAddress(looked.ip, 1);
      },
      &result))
      << result;
  const std::size_t space = result.find(' ');
  ASSERT_NE(space, std::string::npos) << result;
  EXPECT_GE(std::stol(result.substr(0, space)), 1) << result;
  EXPECT_EQ(result.substr(space + 1), looked.mac);
}

TEST_F(ProbesLab, ProbesOnManyThreadsKeepTheirAnswersApart) {
  // Each outcome is written by one worker only, so no two threads share fields.
  struct Outcome {
    Outcome(std::string target, std::vector<std::string> expected, bool answering)
        : ip(std::move(target)), expectedMacs(std::move(expected)), answers(answering) {}
    std::string ip;
    std::vector<std::string> expectedMacs;  // empty: no MAC; else any one of them
    bool answers = false;
    long rtt = -1;
    std::string mac;
    unsigned char arp = 0;
    char arpMac[32]{};
  };
  std::vector<Outcome> outcomes;
  for (const auto& group : Site().AddressGroups()) {
    outcomes.emplace_back(group.front().ip, Macs(group), !group.front().ignoresPing);
  }
  outcomes.emplace_back(Site().far.address, std::vector<std::string>{}, true);
  outcomes.emplace_back(Site().unreachableAddress, std::vector<std::string>{}, false);
  {
    // The jthreads join when this block ends, so every outcome is complete before the checks.
    std::vector<std::jthread> workers;
    for (Outcome& o : outcomes) {
      workers.emplace_back([&o] {
        Pingcl p;
        o.rtt = p.Ping(o.ip);
        o.mac = p.GetMACAddress(o.ip, 1);
        kwIPcl ip;
        o.arp = ip.HasMACAddress(o.ip, o.arpMac, sizeof o.arpMac, 1);
      });
    }
  }
  for (const Outcome& o : outcomes) {
    // An address counts as answering exactly when rtt is at least 1. HasMACAddress gives 1 only
    // where MACs are expected. For the far and unreachable addresses both look-ups must be empty.
    EXPECT_EQ(o.rtt >= 1, o.answers) << o.ip << " rtt " << o.rtt;
    EXPECT_EQ(o.arp, o.expectedMacs.empty() ? 0 : 1) << o.ip;
    if (o.expectedMacs.empty()) {
      EXPECT_EQ(o.mac, "") << o.ip;
      EXPECT_STREQ(o.arpMac, "") << o.ip;
    } else {
      EXPECT_TRUE(OneOf(o.mac, o.expectedMacs)) << o.ip << ": " << o.mac;
      EXPECT_TRUE(OneOf(o.arpMac, o.expectedMacs)) << o.ip << ": " << o.arpMac;
    }
  }
}

TEST_F(ProbesLab, HostileTargetsNeverCrashAndSendNothing) {
  RecordingMessagePresenter messages;
  const std::string live = Answering().ip, name = Answering(true).hostname;
  // Empty and over-long text, a live address padded with zeros to 300 characters, and high bytes
  // under the lab domain. Also too many or too large parts, a NUL after a name or an address, a
  // lone NUL, and the unspecified address.
  const std::vector<std::string> hostile = {
      "",
      std::string(300, 'a'),
      std::string(300, '1'),
      live + std::string(300 - live.size(), '0'),
      "\xc3\xa9\xe2\x82\xac\xff\xfe." + Site().domain,
      "1.2.3.4.5",
      "999.1.1.1",
      name + std::string("\0.evil", 6),
      live + std::string(1, '\0'),
      std::string("\0", 1),
      "0.0.0.0",
  };
  // Transmit counters are read before and after, so even one packet sent during the loop fails the
  // test.
  const unsigned long long before = SentPackets();
  Pingcl p;
  kwIPcl ip;
  for (const std::string& target : hostile) {
    EXPECT_EQ(p.Ping(target), 0) << target.size() << " bytes";
    EXPECT_EQ(p.GetMACAddress(target, 1), "") << target.size() << " bytes";
    char buffer[32] = "unchanged?";
    EXPECT_EQ(ip.HasMACAddress(target, buffer, sizeof buffer, 1), 0);
    EXPECT_STREQ(buffer, "");
  }
  EXPECT_EQ(SentPackets(), before) << "a hostile target made the computer send something";
  EXPECT_TRUE(messages.shown.empty());
}
}  // namespace

namespace {
// Where the computer refuses ICMP datagram sockets (the kernel's default),
// root pings on a raw socket, which sees every ICMP message of the computer.
class RawSocketLab : public NetLab {
 protected:
  void SetUp() override {
    NetLab::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // "1 0" sets a group range whose lower end exceeds its upper, so no group may open ICMP
    // datagram sockets. Checking the stream after close catches a write the kernel refused.
    std::ofstream range("/proc/sys/net/ipv4/ping_group_range");
    range << "1 0\n";
    range.close();
    ASSERT_TRUE(range) << "cannot close ping_group_range";
  }
};

// The far host should answer; the unreachable and silent addresses should not. Each subnet device
// should answer unless it ignores ping. Every Ping runs on its own thread, so each must pick its
// own reply out of all those its socket sees.
TEST_F(RawSocketLab, RootStillPingsAndOnlyTheTargetsReplyCounts) {
  struct Case {
    std::string ip;
    bool answers;
    long rtt = -1;
  };
  const LabTopology& site = LabSession::Topology();
  std::vector<Case> cases{{site.far.address, true}, {site.unreachableAddress, false}, {site.silentAddress, false}};
  for (const LabTopology::Device& d : site.OnSubnet()) cases.push_back({d.ip, !d.ignoresPing});
  {
    // All at once: every raw socket sees every reply and every error.
    std::vector<std::jthread> workers;
    for (Case& c : cases) workers.emplace_back([&c] { c.rtt = Pingcl().Ping(c.ip); });
  }
  for (const Case& c : cases) EXPECT_EQ(c.rtt >= 1, c.answers) << c.ip << " rtt " << c.rtt;
}

TEST_F(RawSocketLab, AnOrdinaryUserWithoutASocketGetsNoAnswerQuietly) {
  std::string result;
  const std::string live = Answering().ip;
  // Without root and without a datagram socket, Ping returns 0 and nothing else reaches result.
  ASSERT_TRUE(LabSession::RunUnprivileged([&] { return std::to_string(Pingcl().Ping(live)); }, &result));
  EXPECT_EQ(result, "0");
}
}  // namespace
