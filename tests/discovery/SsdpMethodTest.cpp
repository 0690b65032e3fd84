// SSDP against devices made inside the test on loopback addresses
// (127.0.0.x): a responder that answers the search by unicast from each
// device's address, and web servers that serve descriptions, or misbehave.
// The search goes to the responder, never to a multicast group.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "LoopbackSsdpResponder.h"
#include "LoopbackWebServer.h"
#include "discovery/DiscoverySink.h"
#include "discovery/SsdpAnswer.h"
#include "discovery/SsdpMethod.h"
#include "support/EventLoopWait.h"

// Failures show the fields, not the bytes.
void PrintTo(const DeviceIdentity& identity, std::ostream* out) { *out << "{" << identity.Details() << "}"; }

namespace {

using namespace std::chrono_literals;
using Behaviour = LoopbackWebServer::Behaviour;

// Collects what SsdpMethod reports: every sighting in order, the latest facts told for each
// address, and how many times the method went idle.
class Recorder : public DiscoverySink {
 public:
  std::vector<DeviceSighting> found;
  std::map<std::string, DeviceIdentity> told;
  int idle = 0;

  void Found(const DiscoveryMethod& method, const DeviceSighting& device) override {
    // Every sighting must come from a method calling itself SSDP.
    EXPECT_EQ(method.Name(), "SSDP");
    found.push_back(device);
  }
  void Told(const DiscoveryMethod& /*method*/, const std::string& address, const DeviceIdentity& facts) override {
    // A later Told for the same address replaces the earlier facts.
    told[address] = facts;
  }
  void Idle(const DiscoveryMethod& /*method*/) override { ++idle; }

  // The sightings of one address, in order.
  std::vector<DeviceIdentity> Of(const std::string& address) const {
    std::vector<DeviceIdentity> of;
    for (const DeviceSighting& s : found) {
      // SSDP sightings carry only an IPv4 address, never IPv6 or a MAC.
      EXPECT_TRUE(s.ipv6.empty() && s.mac.empty());
      if (s.ipv4 == address) of.push_back(s.facts);
    }
    return of;
  }
};

DiscoveryPlan Plan() {
  DiscoveryPlan plan;
  plan.adapter = "lo";
  plan.first = "127.0.0.1";
  plan.count = 254;
  return plan;
}

SsdpMethod::Options LoopbackOptions(quint16 port) {
  SsdpMethod::Options options;
  options.destination = "127.0.0.1";
  options.port = port;
  options.sourceAddress = [](const std::string&, const std::string&) { return std::string("127.0.0.1"); };
  options.listenFor = 500ms;
  return options;
}

std::string Description(const std::string& device) {
  return "<?xml version=\"1.0\"?>\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
         "<specVersion><major>1</major><minor>0</minor></specVersion><device>" +
         device + "</device></root>";
}

std::string Xml(const std::string& body) {
  // A plain HTTP/1.1 200 head with an XML content type in front of the description body.
  return "HTTP/1.1 200 OK\r\nServer: TestUpnp/1\r\nContent-Type: text/xml\r\n\r\n" + body;
}

std::string Location(const std::string& address, quint16 port) {
  return "http://" + address + ":" + std::to_string(port) + "/desc.xml";
}

}  // namespace

// Each device that answers is sighted first with empty facts. If its LOCATION is on its own
// address and the description is sound, it is sighted again with the description's facts.
TEST(SsdpMethodTest, TheDescriptionsFactsArriveFromTheDeviceThatAnswered) {
  std::vector<std::unique_ptr<LoopbackWebServer>> servers;
  const auto serve = [&](const std::string& address, Behaviour behaviour, const std::string& body) {
    servers.push_back(std::make_unique<LoopbackWebServer>(behaviour));
    EXPECT_TRUE(servers.back()->Listen(address, 0)) << address;
    if (!body.empty()) servers.back()->Serve("/desc.xml", Xml(body));
    return servers.back().get();
  };
  // The model name and model number are expected to merge into "VX 200".
  LoopbackWebServer* camera = serve("127.0.0.2", Behaviour::Pages,
                                    Description("<friendlyName>Gate camera</friendlyName>"
                                                "<manufacturer>Example</manufacturer><modelName>VX</modelName>"
                                                "<modelNumber>200</modelNumber><serialNumber>SN42</serialNumber>"
                                                "<modelDescription>Outdoor dome</modelDescription>"));
  // Served on .9 but announced by .3, so the method must not fetch it.
  LoopbackWebServer* elsewhere =
      serve("127.0.0.9", Behaviour::Pages, Description("<friendlyName>Another machine</friendlyName>"));
  // An Endless server with no page; the method has to give up on it and close the connection.
  LoopbackWebServer* endless = serve("127.0.0.4", Behaviour::Endless, "");
  // A description over 70 KiB, which the method must not turn into facts. It is servers[3] in the
  // Add calls below.
  serve("127.0.0.5", Behaviour::Pages,
        Description("<friendlyName>Too large</friendlyName><x>" + std::string(70 * 1024, 'x') + "</x>"));
  // The override, the zero-width space, the tab and the outer spaces are cleaned down to "Lobby
  // cam".
  serve("127.0.0.6", Behaviour::Pages,
        Description("<friendlyName>\xe2\x80\xae&#x200B; Lobby\tcam </friendlyName><modelName>DC-7 Pro</modelName>"
                    "<modelNumber>DC-7</modelNumber>"));

  LoopbackSsdpResponder responder;
  ASSERT_TRUE(responder.Listen());
  responder.Add("127.0.0.2", LoopbackSsdpResponder::Answer(Location("127.0.0.2", camera->Port())));
  // A second answer from the same address with another USN. The camera is still fetched only once.
  responder.Add("127.0.0.2", LoopbackSsdpResponder::Answer(Location("127.0.0.2", camera->Port()), "uuid:again"));
  // Its LOCATION names another machine: heard, never fetched.
  responder.Add("127.0.0.3", LoopbackSsdpResponder::Answer(Location("127.0.0.9", elsewhere->Port())));
  responder.Add("127.0.0.4", LoopbackSsdpResponder::Answer(Location("127.0.0.4", endless->Port())));
  responder.Add("127.0.0.5", LoopbackSsdpResponder::Answer(Location("127.0.0.5", servers[3]->Port())));
  responder.Add("127.0.0.6", LoopbackSsdpResponder::Answer(Location("127.0.0.6", servers[4]->Port())));
  // Garbage from .7 and a byebye from .8, neither of which may produce a sighting.
  responder.Add("127.0.0.7", "\x01\x02 no answer at all \xff");
  responder.Add("127.0.0.8", "NOTIFY * HTTP/1.1\r\nNTS: ssdp:byebye\r\nLOCATION: http://127.0.0.8/\r\n\r\n");

  SsdpMethod method(LoopbackOptions(responder.Port()));
  // An empty string means the method can run on this plan.
  EXPECT_EQ(method.Unavailable(Plan()), "");
  Recorder sink;
  method.Start(Plan(), sink);
  EXPECT_TRUE(method.Busy());
  // Asking before the facts exist makes Told fire once they arrive. For .6 the Ask comes later,
  // and Told then fires at once.
  method.Ask("127.0.0.2");  // before it answers; .6 is asked after its description came
  // Waits up to five seconds for the single Idle that ends the search.
  ASSERT_TRUE(EventLoopWait::Until([&] { return sink.idle > 0; }, 5s));
  EXPECT_FALSE(method.Busy());
  EXPECT_EQ(sink.idle, 1);

  DeviceIdentity gate;
  gate.Set(DeviceField::Name, "Gate camera");
  gate.Set(DeviceField::Maker, "Example");
  gate.Set(DeviceField::Model, "VX 200");
  gate.Set(DeviceField::Serial, "SN42");
  gate.Set(DeviceField::Details, "Outdoor dome");
  EXPECT_EQ(sink.Of("127.0.0.2"), (std::vector<DeviceIdentity>{DeviceIdentity(), gate}));
  EXPECT_EQ(sink.told["127.0.0.2"], gate);
  ASSERT_EQ(camera->Requests().size(), 1u);
  // The description is fetched with HTTP/1.0 at the path taken from LOCATION.
  EXPECT_EQ(camera->Requests()[0].rfind("GET /desc.xml HTTP/1.0\r\n", 0), 0u);

  DeviceIdentity lobby;
  lobby.Set(DeviceField::Name, "Lobby cam");
  lobby.Set(DeviceField::Model, "DC-7 Pro");  // the number adds nothing
  EXPECT_EQ(sink.Of("127.0.0.6"), (std::vector<DeviceIdentity>{DeviceIdentity(), lobby}));
  EXPECT_EQ(sink.told.count("127.0.0.6"), 0u);
  method.Ask("127.0.0.6");
  EXPECT_EQ(sink.told["127.0.0.6"], lobby);

  // Heard, and nothing more: another machine's description, an endless one, one too large.
  for (const char* address : {"127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
    SCOPED_TRACE(address);
    EXPECT_EQ(sink.Of(address), std::vector<DeviceIdentity>{DeviceIdentity()});
  }
  EXPECT_TRUE(elsewhere->Requests().empty());
  // The endless download was cut off, and the connection closed at least once.
  EXPECT_GE(endless->Closed(), 1);
  EXPECT_TRUE(sink.Of("127.0.0.7").empty());
  EXPECT_TRUE(sink.Of("127.0.0.8").empty());
  // Only .2 and .6 were asked about and had facts, so only they are told.
  EXPECT_EQ(sink.told.size(), 2u);

  // The search, twice, and nothing else.
  ASSERT_EQ(responder.Searches().size(), 2u);
  // Two searches, each the plain rootdevice M-SEARCH with MX 1.
  for (const std::string& sent : responder.Searches()) EXPECT_EQ(sent, SsdpAnswer::Search("upnp:rootdevice", 1));

  // Stopped, it hears nothing more and a new start begins afresh.
  method.Stop();
  EXPECT_FALSE(method.Busy());
  Recorder again;
  method.Start(Plan(), again);
  ASSERT_TRUE(EventLoopWait::Until([&] { return again.idle > 0; }, 5s));
  // The restarted run sights .2 twice again, with empty facts and then the description's.
  EXPECT_EQ(again.Of("127.0.0.2").size(), 2u);
  // The first sink kept its seven sightings after Stop: two each for .2 and .6, and one each for
  // .3, .4 and .5.
  EXPECT_EQ(sink.found.size(), 7u);
}

// 40 devices whose servers hold connections open, plus 200 repeated answers from .2 pointing at a
// port where nothing serves. The caps must hold: 20 devices, 100 datagrams and 3 concurrent
// fetches, each fetch limited to 200 ms.
TEST(SsdpMethodTest, AFloodOfAnswersStaysBounded) {
  LoopbackSsdpResponder responder;
  ASSERT_TRUE(responder.Listen());
  std::vector<std::unique_ptr<LoopbackWebServer>> servers;
  for (int i = 1; i <= 40; ++i) {
    const std::string address = "127.3.0." + std::to_string(i);
    servers.push_back(std::make_unique<LoopbackWebServer>(Behaviour::Hold));
    ASSERT_TRUE(servers.back()->Listen(address, 0)) << address;
    responder.Add(address, LoopbackSsdpResponder::Answer(Location(address, servers.back()->Port())));
  }
  for (int i = 0; i < 200; ++i) responder.Add("127.0.0.2", LoopbackSsdpResponder::Answer("http://127.0.0.2/"));

  SsdpMethod::Options options = LoopbackOptions(responder.Port());
  options.maxDevices = 20;
  options.maxDatagrams = 100;
  options.maxFetches = 3;
  options.fetch.time = 200ms;
  SsdpMethod method(options);
  Recorder sink;
  method.Start(Plan(), sink);
  std::size_t most = 0;
  ASSERT_TRUE(EventLoopWait::Until(
      [&] {
        // Samples the number of open fetches at every poll. The peak must reach exactly maxFetches
        // and never exceed it.
        most = std::max(most, method.OpenFetches());
        return sink.idle > 0;
      },
      10s));
  EXPECT_EQ(most, 3u);
  // The datagram counter may end one past maxDatagrams.
  EXPECT_LE(method.Datagrams(), options.maxDatagrams + 1);
  EXPECT_LE(method.Devices(), options.maxDevices);
  std::set<std::string> addresses;
  for (const DeviceSighting& s : sink.found) addresses.insert(s.ipv4);
  EXPECT_LE(addresses.size(), options.maxDevices);
  EXPECT_EQ(sink.found.size(), addresses.size());  // once each: no description came
  int accepted = 0;
  for (const auto& server : servers) accepted += server->Counts().accepted;
  // Counted across all servers, no more connections were accepted than devices were allowed.
  EXPECT_LE(accepted, static_cast<int>(options.maxDevices));
}

TEST(SsdpMethodTest, SaysWhyItCannotRun) {
  SsdpMethod::Options options;
  // The source address lookup yields nothing, so the adapter appears to have no IPv4 address.
  options.sourceAddress = [](const std::string&, const std::string&) { return std::string(); };
  SsdpMethod method(options);
  DiscoveryPlan none = Plan();
  none.adapter.clear();
  EXPECT_EQ(method.Unavailable(none), "no adapter chosen to send the M-SEARCH on");
  EXPECT_EQ(method.Unavailable(Plan()), "the adapter has no IPv4 address");
  // Started anyway, it sends nothing and has nothing outstanding.
  Recorder sink;
  method.Start(Plan(), sink);
  // Started while unavailable, it has nothing outstanding.
  EXPECT_FALSE(method.Busy());
}
