#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

#include "base/Ipv4Address.h"
#include "link/FactoryAddresses.h"
#include "net/HelperLinkListener.h"
#include "support/LabTest.h"
#include "support/ReachableCopies.h"

// The client of the helper's listening mode with the real vantrel-arp-helper
// on the lab's computer: the factory probe finds the foreign device at its
// factory address, the run ends well, and a copy without the capability is
// named as such.
namespace {

// What a listening run heard, as "factory ADDRESS MAC" lines in text order
// (the other kinds depend on what the lab's devices happen to say), then
// "ended: PROBLEM".
std::string ListenThrough(const std::string& helper) {
  HelperLinkListener listener(helper);
  std::mutex mutex;
  std::condition_variable changed;
  std::set<std::string> heard;
  bool ended = false;
  std::string problem;
  LinkListenProtocol::Arguments arguments;
  arguments.interface = "eth0";
  arguments.durationMs = 500;
  arguments.echo6 = false;
  std::string error;
  const bool started = listener.Start(
      arguments,
      [&](const LinkListenProtocol::Line& line) {
        std::lock_guard lock(mutex);
        if (line.kind == LinkListenProtocol::Line::Kind::kFactory) {
          heard.insert("factory " + Ipv4Address::FromHostOrder(line.address).Text() + " " + line.mac.Text() + "\n");
        }
      },
      [&](std::string what) {
        std::lock_guard lock(mutex);
        problem = std::move(what);
        ended = true;
        changed.notify_all();
      },
      error);
  if (!started) return "not started: " + error;
  std::unique_lock lock(mutex);
  const bool over = changed.wait_for(lock, std::chrono::seconds(30), [&] { return ended; });
  std::string lines;
  for (const std::string& line : heard) lines += line;
  return lines + (over ? "ended: " + problem : "never ended");
}

// Every device of the lab that sits at a published factory address.
std::string Expected() {
  const auto factories = FactoryAddresses::All();
  std::set<std::string> lines;
  const LabTopology& lab = LabSession::Topology();
  for (const auto* devices : {&lab.devices, &lab.unswept}) {
    for (const auto& d : *devices) {
      const auto at = Ipv4Address::Parse(d.ip);
      if (at && std::find(factories.begin(), factories.end(), *at) != factories.end())
        lines.insert("factory " + d.ip + " " + d.mac + "\n");
    }
  }
  std::string expected;
  for (const std::string& line : lines) expected += line;
  return expected + "ended: ";
}

class HelperLinkListenerLabTest : public LabTest {};

TEST_F(HelperLinkListenerLabTest, TheFactoryProbeFindsTheFreshDeviceAndTheRunEndsWell) {
  EXPECT_EQ(HelperLinkListener::Unavailable(VANTREL_ARP_HELPER_PATH), "");
  EXPECT_EQ(ListenThrough(VANTREL_ARP_HELPER_PATH), Expected());
}

// Nobody listens through a copy that holds cap_net_raw+ep, and is told how to
// fix a copy that does not, before starting it and when it ends.
TEST_F(HelperLinkListenerLabTest, NobodyListensThroughTheCapabilityHelper) {
  ReachableCopies copies;
  const std::string capable = copies.Copy(VANTREL_ARP_HELPER_PATH, "vantrel-arp-helper");
  const std::string plain = copies.Copy(VANTREL_ARP_HELPER_PATH, "plain/vantrel-arp-helper");
  ASSERT_TRUE(copies.Ready()) << copies.Failure();
  if (std::system(("setcap cap_net_raw+ep " + capable).c_str()) != 0) {
    GTEST_SKIP() << "this file system refuses file capabilities";
  }
  std::string result;
  const bool ran = LabSession::RunUnprivileged(
      [&] {
        return HelperLinkListener::Unavailable(plain) + "\n" + HelperLinkListener::Unavailable(capable) + "\n" +
               ListenThrough(capable) + "\n" + ListenThrough(plain);
      },
      &result);
  ASSERT_TRUE(ran) << result;
  const std::string needs =
      "the ARP helper " + plain + " does not hold CAP_NET_RAW: give it with sudo setcap cap_net_raw+ep " + plain;
  EXPECT_EQ(result, needs + "\n\n" + Expected() + "\nended: Nobody listened on the link: " + needs + ".");
}

}  // namespace
