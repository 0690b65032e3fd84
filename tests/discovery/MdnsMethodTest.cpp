// Multicast DNS discovery against responders of the test's own on loopback
// addresses (127.0.0.x and ::1), asked by unicast: nothing is sent to a
// multicast group, and nothing leaves the machine.
#include <gtest/gtest.h>
#include <net/if.h>

#include <chrono>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "LoopbackMdnsResponder.h"
#include "MdnsResponse.h"
#include "discovery/DiscoverySink.h"
#include "discovery/MdnsMethod.h"
#include "support/EventLoopWait.h"

// Failures show the fields (defined in NetworkIdentityProbeTest.cpp, of the same program).
void PrintTo(const DeviceIdentity& identity, std::ostream* out);

namespace {

using namespace std::chrono_literals;

struct Sink : DiscoverySink {
  std::map<std::string, DeviceSighting> found;  // the last report of each, by the address heard from
  std::map<std::string, DeviceIdentity> told;
  int reports = 0;
  int idle = 0;
  std::function<void()> onFound;

  void Found(const DiscoveryMethod&, const DeviceSighting& device) override {
    ++reports;
    found[device.ipv6.empty() ? device.ipv4 : device.ipv6] = device;
    if (onFound) onFound();
  }
  void Told(const DiscoveryMethod&, const std::string& address, const DeviceIdentity& facts) override {
    told[address] = facts;
  }
  void Idle(const DiscoveryMethod&) override { ++idle; }
};

DiscoveryPlan Plan(const std::string& adapter = "lo") {
  DiscoveryPlan plan;
  plan.adapter = adapter;
  plan.first = "127.0.0.1";
  plan.count = 254;
  return plan;
}

// Asks the responders by unicast on loopback, a second query 100 ms after the first.
MdnsMethod::Options LoopbackOptions(quint16 port4, quint16 port6) {
  MdnsMethod::Options options;
  options.destination4 = "127.0.0.1";
  options.port4 = port4;
  options.destination6 = "::1";
  options.port6 = port6;
  options.sourceAddress = [](const std::string&, const std::string&) { return std::string("127.0.0.1"); };
  options.linkLocal = [](const std::string&) {
    return std::optional<LinkLocalAddress>(
        LinkLocalAddress{*Ipv6Address::Parse("::1"), static_cast<int>(if_nametoindex("lo"))});
  };
  options.repeatAfter = 100ms;
  options.listenFor = 300ms;
  return options;
}

DeviceIdentity Facts(const std::string& name, const std::string& model = "", const std::string& serial = "",
                     const std::string& maker = "") {
  DeviceIdentity facts;
  facts.Set(DeviceField::Name, name);
  facts.Set(DeviceField::Model, model);
  facts.Set(DeviceField::Serial, serial);
  facts.Set(DeviceField::Maker, maker);
  return facts;
}

TEST(MdnsMethodTest, EachResponseBelongsToTheAddressItCameFrom) {
  LoopbackMdnsResponder v4("127.0.0.1"), v6("::1");
  ASSERT_TRUE(v4.Listen());
  ASSERT_TRUE(v6.Listen());
  // A camera whose records name a host at another address: the device is
  // still the one that answered.
  v4.Add("127.0.0.2", MdnsResponse()
                          .Question("_http._tcp.local")
                          .Ptr("_http._tcp.local", "Gate cam._http._tcp.local")
                          .Srv("Gate cam._http._tcp.local", 80, "gate.local")
                          .Txt("Gate cam._http._tcp.local", {"path=/", "MODEL=VX-200", "sn=SN-0002",
                                                             "mf=Example\r\n Video", "macaddress=00:11:22:33:44:55"})
                          .A("gate.local", "10.9.9.9")
                          .Build());
  // Only the list of its services: found, nothing told.
  v4.Add("127.0.0.3", MdnsResponse().Ptr("_services._dns-sd._udp.local", "_rtsp._tcp.local").Build());
  // Garbage, a query and a giant datagram are nobody.
  v4.Add("127.0.0.4", {0x01, 0x02, 0x03});
  v4.Add("127.0.0.5", DnsSdMessage::Query(MdnsMethod::ServiceTypes()));
  v4.Add("127.0.0.6", MdnsResponse()
                          .Ptr("_http._tcp.local", "Giant._http._tcp.local")
                          .Raw("Giant._http._tcp.local", 99, std::vector<std::uint8_t>(MdnsMethod::kMaxDatagram, 'x'))
                          .Build());
  // Over IPv6, the IPv4 address of the host that holds the address it answered from.
  v6.Add("::1", MdnsResponse()
                    .Ptr("_rtsp._tcp.local", "Recorder. Rack 2._rtsp._tcp.local")
                    .Srv("Recorder. Rack 2._rtsp._tcp.local", 554, "nvr.local")
                    .Srv("Recorder. Rack 2._rtsp._tcp.local", 554, "other.local")
                    .Txt("Recorder. Rack 2._rtsp._tcp.local", {"md=NVR-16", "serial=NV16-1"})
                    .Aaaa("nvr.local", "::1")
                    .A("other.local", "192.168.0.99")
                    .A("nvr.local", "192.168.1.108")
                    .Build(true));

  MdnsMethod method(LoopbackOptions(v4.Port(), v6.Port()));
  EXPECT_EQ(method.Unavailable(Plan()), "");
  Sink sink;
  method.Start(Plan(), sink);
  EXPECT_TRUE(method.Busy());
  ASSERT_TRUE(EventLoopWait::Until([&] { return sink.idle > 0; }, 3s));
  EXPECT_FALSE(method.Busy());

  // The same query twice on each family.
  const std::vector<std::uint8_t> query = DnsSdMessage::Query(MdnsMethod::ServiceTypes());
  EXPECT_EQ(v4.Queries(), std::vector(2, query));
  EXPECT_EQ(v6.Queries(), std::vector(2, query));

  ASSERT_EQ(sink.found.size(), 3u);
  const DeviceSighting& camera = sink.found["127.0.0.2"];
  EXPECT_EQ(camera.ipv4, "127.0.0.2");
  EXPECT_EQ(camera.ipv6, "");
  EXPECT_EQ(camera.mac, "");
  EXPECT_EQ(camera.facts, Facts("Gate cam", "VX-200", "SN-0002", "Example Video"));
  EXPECT_EQ(sink.told["127.0.0.2"], camera.facts);

  EXPECT_EQ(sink.found["127.0.0.3"].facts, DeviceIdentity());
  EXPECT_EQ(sink.told.count("127.0.0.3"), 0u);

  const DeviceSighting& recorder = sink.found["::1"];
  EXPECT_EQ(recorder.ipv6, "::1");
  EXPECT_EQ(recorder.ipv4, "192.168.1.108");
  EXPECT_EQ(recorder.facts, Facts("Recorder. Rack 2", "NVR-16", "NV16-1"));
  EXPECT_EQ(sink.told.size(), 1u);  // facts about an IPv4 address only as heard from it

  // Each device once: the answers to the second query told nothing new.
  EXPECT_EQ(sink.reports, 3);
  EXPECT_EQ(sink.idle, 1);
}

TEST(MdnsMethodTest, WhatADeviceSaysOverIpv6ClaimsNoHostOfAnother) {
  const auto records = [](const MdnsResponse& response) { return *DnsSdMessage::Parse(response.Build()); };
  const std::string from = "fe80::240:8cff:fe1a:2b3c";
  struct Case {
    const char* what;
    std::vector<DnsSdMessage::Record> records;
    const char* ipv4;
  };
  const Case cases[] = {
      {"the one host its services name",
       records(MdnsResponse().Srv("a._http._tcp.local", 80, "cam.local").A("cam.local", "169.254.3.4")), "169.254.3.4"},
      {"two hosts, neither holding its address",
       records(MdnsResponse()
                   .Srv("a._http._tcp.local", 80, "cam.local")
                   .Srv("b._http._tcp.local", 80, "other.local")
                   .A("cam.local", "169.254.3.4")),
       ""},
      {"an A record of a host no service names",
       records(MdnsResponse().Srv("a._http._tcp.local", 80, "cam.local").A("else.local", "10.1.1.1")), ""},
      {"an address nobody holds",
       records(MdnsResponse().Srv("a._http._tcp.local", 80, "cam.local").A("cam.local", "127.0.0.1")), ""},
      {"no service at all", records(MdnsResponse().A("cam.local", "10.1.1.1")), ""},
  };
  for (const Case& c : cases) {
    const DeviceSighting sighting = MdnsMethod::Sighting(c.records, from);
    EXPECT_EQ(sighting.ipv6, from) << c.what;
    EXPECT_EQ(sighting.ipv4, c.ipv4) << c.what;
  }
}

TEST(MdnsMethodTest, RunsOnWhicheverFamilyTheAdapterHas) {
  const auto only = [](bool v4, bool v6) {
    MdnsMethod::Options options = LoopbackOptions(9, 9);
    if (!v4) options.sourceAddress = [](const std::string&, const std::string&) { return std::string(); };
    if (!v6) options.linkLocal = [](const std::string&) { return std::optional<LinkLocalAddress>(); };
    return options;
  };
  EXPECT_EQ(MdnsMethod(only(true, true)).Unavailable(Plan("")), "no adapter chosen to send the queries on");
  EXPECT_EQ(MdnsMethod(only(false, false)).Unavailable(Plan("eth7")),
            "the adapter eth7 has neither an IPv4 address nor an IPv6 link-local address to ask from");
  EXPECT_EQ(MdnsMethod(only(true, false)).Unavailable(Plan("eth7")), "");
  EXPECT_EQ(MdnsMethod(only(false, true)).Unavailable(Plan("eth7")), "");

  LoopbackMdnsResponder v6("::1");
  ASSERT_TRUE(v6.Listen());
  v6.Add("::1", MdnsResponse().Ptr("_http._tcp.local", "Cam._http._tcp.local").Build());
  MdnsMethod::Options options = only(false, true);
  options.port6 = v6.Port();
  MdnsMethod method(options);
  Sink sink;
  method.Start(Plan(), sink);
  ASSERT_TRUE(EventLoopWait::Until([&] { return sink.idle > 0; }, 3s));
  EXPECT_EQ(v6.Queries().size(), 2u);
  EXPECT_EQ(sink.found["::1"].facts.Get(DeviceField::Name), "Cam");
}

TEST(MdnsMethodTest, AFloodCostsBoundedDevicesAndAStopEndsEverything) {
  LoopbackMdnsResponder v4("127.0.0.1");
  ASSERT_TRUE(v4.Listen());
  for (int i = 0; i < 12; ++i) {
    v4.Add("127.0.1." + std::to_string(i + 1),
           MdnsResponse().Ptr("_http._tcp.local", "Cam " + std::to_string(i) + "._http._tcp.local").Build());
  }
  MdnsMethod::Options options = LoopbackOptions(v4.Port(), 9);
  options.linkLocal = [](const std::string&) { return std::optional<LinkLocalAddress>(); };
  options.maxDevices = 5;
  {
    MdnsMethod method(options);
    Sink sink;
    method.Start(Plan(), sink);
    ASSERT_TRUE(EventLoopWait::Until([&] { return sink.idle > 0; }, 3s));
    EXPECT_EQ(sink.found.size(), 5u);
    EXPECT_EQ(method.Datagrams(), 10);  // each of the five devices heard answered both queries
  }
  // Stopped from inside the sink at the first device: nothing more arrives.
  MdnsMethod method(options);
  Sink sink;
  sink.onFound = [&] { method.Stop(); };
  method.Start(Plan(), sink);
  ASSERT_TRUE(EventLoopWait::Until([&] { return sink.reports > 0; }, 3s));
  EXPECT_FALSE(method.Busy());
  EventLoopWait::Until([] { return false; }, 500ms);
  EXPECT_EQ(sink.reports, 1);
  EXPECT_EQ(sink.idle, 0);
  EXPECT_EQ(v4.Queries().size(), 3u);  // two for the first run, one for the stopped one
}

}  // namespace
