// LinkListeningMethod with a stand-in for the helper: a script that writes the
// lines the test gives, whatever it is asked. Nothing is sent anywhere.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "discovery/DiscoverySink.h"
#include "discovery/LinkListeningMethod.h"
#include "net/HelperLinkListener.h"
#include "support/EventLoopWait.h"
#include "support/ScratchFolder.h"

namespace {

using namespace std::chrono_literals;

// Records each sighting in order and counts Idle calls, ignoring Told. The tests wait for idle to
// become positive to know that a run has ended.
struct RecordingSink : DiscoverySink {
  std::vector<DeviceSighting> found;
  int idle = 0;
  void Found(const DiscoveryMethod&, const DeviceSighting& device) override { found.push_back(device); }
  void Told(const DiscoveryMethod&, const std::string&, const DeviceIdentity&) override {}
  void Idle(const DiscoveryMethod&) override { ++idle; }
};

// A helper that writes output (its lines) and then does what tail says.
std::string StandIn(const ScratchFolder& folder, const std::string& output, const std::string& tail = "") {
  std::string path = folder / "vantrel-arp-helper";
  // The script prints output through a quoted heredoc, so the shell expands nothing in it, and
  // then runs tail. chmod makes the file executable so the method can start it at helperPath.
  std::ofstream(path) << "#!/bin/sh\ncat <<'EOF'\n" << output << "EOF\n" << tail << "\n";
  chmod(path.c_str(), 0755);
  return path;
}

DiscoveryPlan Discovery() {
  // A discovery run on eth0 with listenMs set to 500. discover must be true, or the method does
  // nothing, as the last test shows.
  DiscoveryPlan plan;
  plan.adapter = "eth0";
  plan.discover = true;
  plan.listenMs = 500;
  return plan;
}

TEST(LinkListeningMethod, EachLineBecomesASightingWithItsEvidence) {
  ScratchFolder folder;
  LinkListeningMethod::Options options;
  // Each line is a kind followed by fields, and "-" marks an empty field. The dhcp line's last two
  // fields are hex that the method turns into the name and vendor class expected below. The
  // "unavailable" line and the malformed line give notes instead of sightings.
  options.helperPath = StandIn(folder,
                               "unavailable echo6\n"
                               "arp 10.77.0.30 00:1B:21:3C:00:30\n"
                               "arp 0.0.0.0 00:1B:21:3C:00:31\n"
                               "factory 192.168.1.108 0A:C5:D2:E0:01:08\n"
                               "echo6 fe80::8c5:d2ff:fee0:108 0A:C5:D2:E0:01:08\n"
                               "dhcp 0A:C5:D2:E0:00:99 - 63616d2d311b5b324a 4d534654\n"
                               "lldp 0A:C5:D2:E0:00:98 10.77.0.98 737769746368 - \n"
                               "done\n");
  LinkListeningMethod method(options);
  RecordingSink sink;
  method.Start(Discovery(), sink);
  // Busy is true right after Start and becomes false once the sink has seen Idle.
  EXPECT_TRUE(method.Busy());
  ASSERT_TRUE(EventLoopWait::Until([&] { return sink.idle > 0; }, 10s));
  EXPECT_FALSE(method.Busy());

  struct Expected {
    const char* ipv4;
    const char* ipv6;
    const char* mac;
    const char* name;
    const char* details;
    const char* method;
  };
  // The lldp line ends in a blank: refused, and nothing after it is taken.
  const Expected expected[] = {
      {"10.77.0.30", "", "00:1B:21:3C:00:30", "", "", "ARP heard"},
      {"", "", "00:1B:21:3C:00:31", "", "", "ARP heard"},
      {"192.168.1.108", "", "0A:C5:D2:E0:01:08", "", "", "Factory address"},
      {"", "fe80::8c5:d2ff:fee0:108", "0A:C5:D2:E0:01:08", "", "", "IPv6 echo"},
      {"", "", "0A:C5:D2:E0:00:99", "cam-1", "DHCP vendor class MSFT", "DHCP"},
  };
  ASSERT_EQ(sink.found.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const DeviceSighting& s = sink.found[i];
    const Expected& e = expected[i];
    EXPECT_EQ(s.ipv4, e.ipv4) << i;
    EXPECT_EQ(s.ipv6, e.ipv6) << i;
    EXPECT_EQ(s.mac, e.mac) << i;
    // No reported name may keep an escape byte, whatever the helper sent.
    EXPECT_EQ(s.facts.Get(DeviceField::Name).find('\x1b'), std::string::npos) << i;
    // For entries that expect no name, find("") returns 0, so only the escape check applies to
    // them.
    EXPECT_NE(s.facts.Get(DeviceField::Name).find(e.name), std::string::npos) << s.facts.Get(DeviceField::Name);
    EXPECT_EQ(s.facts.Get(DeviceField::Details), e.details) << i;
    EXPECT_EQ(s.facts.Get(DeviceField::Methods), e.method) << i;
  }
  const std::vector<std::string> notes = method.Notes();
  // Two notes come back in order: first the echo6 kind that could not run, then the line that was
  // not understood.
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0], "The IPv6 echo could not run: the adapter has no IPv6 link-local address");
  EXPECT_NE(notes[1].find("not understood"), std::string::npos) << notes[1];
}

TEST(LinkListeningMethod, AHelperThatFailsIsANoteAndTheMethodGoesIdle) {
  ScratchFolder folder;
  LinkListeningMethod::Options options;
  // The helper writes one sighting, complains on stderr and exits with status 6. The sighting
  // still counts, the complaint becomes the only note in reworded form, and the method still goes
  // idle.
  options.helperPath = StandIn(folder, "arp 10.77.0.30 00:1B:21:3C:00:30\n",
                               "echo 'vantrel-arp-helper: another sweep is asking on eth0' >&2; exit 6");
  LinkListeningMethod method(options);
  RecordingSink sink;
  method.Start(Discovery(), sink);
  ASSERT_TRUE(EventLoopWait::Until([&] { return sink.idle > 0; }, 10s));
  EXPECT_EQ(sink.found.size(), 1u);
  ASSERT_EQ(method.Notes().size(), 1u);
  EXPECT_NE(method.Notes()[0].find("Another sweep was asking on eth0"), std::string::npos) << method.Notes()[0];
}

TEST(LinkListeningMethod, StopEndsTheHelperAndNothingComesAfter) {
  ScratchFolder folder;
  LinkListeningMethod::Options options;
  options.helperPath = StandIn(folder, "arp 10.77.0.30 00:1B:21:3C:00:30\n",
                               "sleep 60; echo 'arp 10.77.0.31 00:1B:21:3C:00:31'; echo done");
  LinkListeningMethod method(options);
  RecordingSink sink;
  method.Start(Discovery(), sink);
  ASSERT_TRUE(EventLoopWait::Until([&] { return !sink.found.empty(); }, 10s));
  // Stop is called while the helper sleeps. Busy turns false at once, and a second Stop call is
  // allowed.
  method.Stop();
  EXPECT_FALSE(method.Busy());
  method.Stop();
  // The predicate is always false, so this call only runs the event loop for 50 ms, giving late
  // output time to arrive. None may arrive, and Idle must not be reported after Stop.
  EventLoopWait::Until([] { return false; }, 50ms);
  EXPECT_EQ(sink.found.size(), 1u);
  EXPECT_EQ(sink.idle, 0);
}

TEST(LinkListeningMethod, RunsOnlyInADiscoveryRunAndSaysWhyItCannot) {
  // With default options and a default DiscoveryPlan, which is not a discovery run, Unavailable
  // says nothing and Start leaves the method not busy.
  LinkListeningMethod method({});
  DiscoveryPlan sweep;  // not a discovery run: nothing to say, nothing to do
  EXPECT_EQ(method.Unavailable(sweep), "");
  RecordingSink sink;
  method.Start(sweep, sink);
  EXPECT_FALSE(method.Busy());

  DiscoveryPlan plan = Discovery();
  plan.adapter = "";
  // With discover set, the adapter is checked: no adapter chosen, loopback, and a name with no
  // such adapter each give their own reason.
  EXPECT_EQ(method.Unavailable(plan), "no adapter chosen to listen on");
  plan.adapter = "lo";
  EXPECT_EQ(method.Unavailable(plan), "lo is not an Ethernet adapter");
  plan.adapter = "nosuch0";
  EXPECT_EQ(method.Unavailable(plan), "there is no adapter called nosuch0");

  // The helper's own check: an empty path reads as not installed, and a path that cannot be run
  // reads as cannot be run.
  EXPECT_NE(HelperLinkListener::Unavailable("").find("is not installed"), std::string::npos);
  EXPECT_NE(HelperLinkListener::Unavailable("/nonexistent/vantrel-arp-helper").find("cannot be run"),
            std::string::npos);
}

}  // namespace
