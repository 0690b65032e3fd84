// The identity probe against devices made inside the test on loopback
// addresses (127.0.0.x): web servers that behave and ones that do not, a
// WS-Discovery responder answering by unicast, and a reverse-name table.
#include <gtest/gtest.h>
#include <net/if.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "LoopbackDiscoveryResponder.h"
#include "LoopbackWebServer.h"
#include "discovery/HttpIdentityFetch.h"
#include "discovery/NetworkIdentityProbe.h"
#include "discovery/ProbeMatches.h"
#include "support/EventLoopWait.h"

// Failures show the fields, not the bytes.
void PrintTo(const DeviceIdentity& identity, std::ostream* out) { *out << "{" << identity.Details() << "}"; }

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Behaviour = LoopbackWebServer::Behaviour;

// Whatever the devices do, Done arrives this soon after the budget ends.
constexpr auto kMargin = 500ms;

// Web servers on several loopback addresses sharing one HTTP and one HTTPS port,
// as the devices of a network share 80 and 443.
class Site {
 public:
  LoopbackWebServer& Add(const std::string& address, bool httpsPort, Behaviour behaviour, bool tls = false) {
    servers_.push_back(std::make_unique<LoopbackWebServer>(behaviour, tally_));
    LoopbackWebServer& server = *servers_.back();
    if (tls) server.UseTls();
    quint16& port = httpsPort ? https_ : http_;
    EXPECT_TRUE(server.Listen(address, port)) << address << ":" << port;
    port = server.Port();
    return server;
  }
  // Ports for the probe even when no server took one yet (nothing listens there).
  quint16 Http() {
    if (http_ == 0) Add("127.0.0.1", false, Behaviour::Hold);
    return http_;
  }
  quint16 Https() {
    if (https_ == 0) Add("127.0.0.1", true, Behaviour::Hold);
    return https_;
  }
  const LoopbackWebServer::Tally& Counts() const { return *tally_; }

 private:
  std::shared_ptr<LoopbackWebServer::Tally> tally_ = std::make_shared<LoopbackWebServer::Tally>();
  std::vector<std::unique_ptr<LoopbackWebServer>> servers_;
  quint16 http_ = 0;
  quint16 https_ = 0;
};

struct Record {
  std::map<std::string, DeviceIdentity> identities;
  int learnt = 0;
  int done = 0;
  Clock::time_point doneAt;

  IdentityProbe::Learnt OnLearnt() {
    return [this](const std::string& address, const DeviceIdentity& identity) {
      EXPECT_FALSE(identity.Empty()) << address;
      identities[address] = identity;
      ++learnt;
    };
  }
  IdentityProbe::Done OnDone() {
    return [this] {
      ++done;
      doneAt = Clock::now();
    };
  }
  IdentityProbe::Events Events() { return {OnLearnt(), OnDone(), {}}; }
};

DiscoveryPlan Plan(const std::string& adapter = "lo") {
  DiscoveryPlan plan;
  plan.adapter = adapter;
  plan.first = "127.0.0.1";
  plan.count = 254;
  return plan;
}

NetworkIdentityProbe::Options LoopbackOptions(Site& site, quint16 discoveryPort,
                                              std::map<std::string, std::string> names = {}) {
  NetworkIdentityProbe::Options options;
  options.discovery.destination = "127.0.0.1";
  options.discovery.port = discoveryPort;
  options.pages.httpPort = site.Http();
  options.pages.httpsPort = site.Https();
  options.reverseName = [names = std::move(names)](const std::string& address) {
    const auto found = names.find(address);
    return found == names.end() ? std::string() : found->second;
  };
  options.discovery.sourceAddress = [](const std::string&, const std::string&) { return std::string("127.0.0.1"); };
  // SSDP has tests of its own (SsdpMethodTest); here it would search on lo.
  options.ssdp.sourceAddress = [](const std::string&, const std::string&) { return std::string(); };
  options.discovery.linkLocal = [](const std::string&) { return std::optional<LinkLocalAddress>(); };
  // Multicast DNS has its own tests (MdnsMethodTest): here it has nothing to ask from.
  options.mdns.sourceAddress = [](const std::string&, const std::string&) { return std::string(); };
  options.mdns.linkLocal = [](const std::string&) { return std::optional<LinkLocalAddress>(); };
  return options;
}

std::string Redirect(const std::string& server, const std::string& location) {
  return "HTTP/1.0 302 Found\r\nServer: " + server + "\r\nLocation: " + location + "\r\n\r\n";
}

// A reverse-name look-up that blocks until the test lets it go.
class Gate {
 public:
  std::string Wait(const std::string& name) {
    std::unique_lock lock(mutex_);
    ++waiting_;
    open_.wait_for(lock, 10s, [this] { return opened_; });
    return name;
  }
  void Open() {
    std::lock_guard lock(mutex_);
    opened_ = true;
    open_.notify_all();
  }
  int Waiting() {
    std::lock_guard lock(mutex_);
    return waiting_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable open_;
  bool opened_ = false;
  int waiting_ = 0;
};

}  // namespace

TEST(NetworkIdentityProbeTest, MergesWhatEachDeviceSaysFromEverySource) {
  LoopbackDiscoveryResponder responder;
  ASSERT_TRUE(responder.Listen());
  responder.Add({"127.0.0.2", "http://127.0.0.2/onvif/device_service", "Test%20NVR", "NV-1", "Rack%201",
                 "urn:uuid:11111111-2222-4333-8444-555555555555"});
  // Without XAddrs, and with XAddrs that name another device: each belongs
  // to the address it answered from, never to the one it names.
  responder.Add({"127.0.0.7", "", "Door", "DC-7", "Hall", "urn:uuid:77777777-2222-4333-8444-555555555555"});
  responder.Add({"127.0.0.8", "http://127.0.0.3/onvif/device_service", "Impostor", "IM-8", "",
                 "urn:uuid:88888888-2222-4333-8444-555555555555"});

  Site site;
  LoopbackWebServer& front = site.Add("127.0.0.2", false, Behaviour::Pages);
  front.Serve("/", LoopbackWebServer::Page("TestHttpd/2", "<html><head><title>Front page</title></head></html>"));
  site.Add("127.0.0.2", true, Behaviour::Pages, true)
      .Serve("/", LoopbackWebServer::Page("TestTls/2", "<title>Secure page</title>"));
  LoopbackWebServer& login = site.Add("127.0.0.3", false, Behaviour::Pages);
  login.Serve("/", Redirect("TestHttpd/3", "/login"));
  login.Serve("/login", LoopbackWebServer::Page("TestHttpd/3", "<title>Login page</title>"));
  site.Add("127.0.0.4", false, Behaviour::Pages).Serve("/", LoopbackWebServer::Page("TestHttpd/4", "<p>untitled"));
  site.Add("127.0.0.4", true, Behaviour::Pages, true)
      .Serve("/", LoopbackWebServer::Page("TestTls/4", "<title>Only secure</title>"));
  site.Add("127.0.0.5", false, Behaviour::Pages).Serve("/", Redirect("TestHttpd/5", "http://127.0.0.9/"));
  LoopbackWebServer& elsewhere = site.Add("127.0.0.9", false, Behaviour::Pages);
  elsewhere.Serve("/", LoopbackWebServer::Page("TestHttpd/9", "<title>Another device</title>"));
  site.Add("127.0.0.6", false, Behaviour::Pages)
      .Serve("/", Redirect("TestHttpd/6", "https://127.0.0.6:" + std::to_string(site.Https()) + "/secure"));
  site.Add("127.0.0.6", true, Behaviour::Pages, true)
      .Serve("/secure", LoopbackWebServer::Page("TestTls/6", "<title>Switched to TLS</title>"));

  NetworkIdentityProbe probe(
      LoopbackOptions(site, responder.Port(), {{"127.0.0.2", "cam2.test."}, {"127.0.0.7", "door.test"}}));
  Record record;
  probe.BeginSweep(Plan(), record.Events());
  EXPECT_TRUE(probe.Busy());
  // Asked before its match arrives, and (below) after.
  probe.Ask("127.0.0.2");
  ASSERT_TRUE(EventLoopWait::Until([&] { return responder.Probes().size() >= 2; }, 3s));
  EventLoopWait::Spin(200ms);
  for (const char* address : {"127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6", "127.0.0.7"}) probe.Ask(address);
  probe.Ask("127.0.0.2");  // a repeat is ignored
  probe.SweepAnswered();
  ASSERT_TRUE(EventLoopWait::Until([&] { return record.done > 0; }, IdentityProbe::kBudget + kMargin));
  EXPECT_FALSE(probe.Busy());

  DeviceIdentity nvr;
  nvr.Set(DeviceField::Name, "Test NVR");
  nvr.Set(DeviceField::Model, "NV-1");
  nvr.Set(DeviceField::Location, "Rack 1");
  nvr.Set(DeviceField::Onvif, "urn:uuid:11111111-2222-4333-8444-555555555555");
  nvr.Set(DeviceField::Title, "Front page");
  nvr.Set(DeviceField::Server, "TestHttpd/2");
  nvr.Set(DeviceField::Dns, "cam2.test");
  // Found by its match, the device is named as heard by WS-Discovery.
  nvr.Set(DeviceField::Methods, "WS-Discovery");
  EXPECT_EQ(record.identities["127.0.0.2"], nvr);
  DeviceIdentity door;
  door.Set(DeviceField::Name, "Door");
  door.Set(DeviceField::Model, "DC-7");
  door.Set(DeviceField::Location, "Hall");
  door.Set(DeviceField::Onvif, "urn:uuid:77777777-2222-4333-8444-555555555555");
  door.Set(DeviceField::Dns, "door.test");
  door.Set(DeviceField::Methods, "WS-Discovery");
  EXPECT_EQ(record.identities["127.0.0.7"], door);

  const struct {
    const char* address;
    const char* title;
    const char* server;
  } pages[] = {
      {"127.0.0.3", "Login page", "TestHttpd/3"},       // a redirect on the device
      {"127.0.0.4", "Only secure", "TestHttpd/4"},      // port 80 without a title, 443 with one
      {"127.0.0.5", "", "TestHttpd/5"},                 // a redirect to another device is not followed
      {"127.0.0.6", "Switched to TLS", "TestHttpd/6"},  // from http to https on the device
  };
  for (const auto& page : pages) {
    SCOPED_TRACE(page.address);
    EXPECT_EQ(record.identities[page.address].Get(DeviceField::Title), page.title);
    EXPECT_EQ(record.identities[page.address].Get(DeviceField::Server), page.server);
    EXPECT_EQ(record.identities[page.address].Get(DeviceField::Dns), "");
    EXPECT_EQ(record.identities[page.address].Get(DeviceField::Name),
              "");  // the impostor's match went to its own address
  }
  EXPECT_TRUE(elsewhere.Requests().empty());

  // Nothing is sent but the GET.
  const std::string agent = HttpIdentityFetch::UserAgent();
  EXPECT_EQ(agent.rfind("Vantrel/", 0), 0u);
  ASSERT_EQ(front.Requests().size(), 1u);
  EXPECT_EQ(front.Requests()[0], "GET / HTTP/1.0\r\nHost: 127.0.0.2:" + std::to_string(site.Http()) +
                                     "\r\nUser-Agent: " + agent + "\r\nConnection: close\r\n\r\n");
  ASSERT_EQ(login.Requests().size(), 2u);
  EXPECT_EQ(login.Requests()[1].rfind("GET /login HTTP/1.0\r\n", 0), 0u);

  // The Probe, twice, with one fresh MessageID.
  ASSERT_EQ(responder.Probes().size(), 2u);
  const std::string id = probe.ProbeMessageId();
  EXPECT_EQ(id.rfind("urn:uuid:", 0), 0u);
  for (const std::string& sent : responder.Probes()) EXPECT_EQ(sent, ProbeMatches::Probe(id));
  EXPECT_EQ(record.done, 1);
}

// WS-Discovery over IPv6 too: a device that answers over both families is
// found once, with both addresses; one heard over IPv6 only takes the IPv4
// address of its own XAddrs.
TEST(NetworkIdentityProbeTest, ADeviceAnsweringOverBothFamiliesIsFoundOnce) {
  LoopbackDiscoveryResponder v4, v6;
  ASSERT_TRUE(v4.Listen());
  ASSERT_TRUE(v6.Listen("::1"));
  const std::string both = "urn:uuid:11111111-2222-4333-8444-000000000001";
  v4.Add({"127.0.0.2", "http://127.0.0.2/onvif/device_service", "Gate", "VX-200", "", both});
  v4.Add({"127.0.0.3", "http://127.0.0.3/onvif/device_service", "Yard", "VX-300", "", "urn:uuid:3"});
  v6.Add({"::1", "http://[fe80::1]/onvif/device_service http://127.0.0.2/onvif/device_service", "Gate", "VX-200", "",
          both});
  v6.Add({"::1", "http://[fe80::1]/onvif/x http://192.168.0.64/onvif/x", "Fresh", "VX-64", "", "urn:uuid:64"});

  Site site;
  NetworkIdentityProbe::Options options = LoopbackOptions(site, v4.Port());
  options.discovery.destination6 = "::1";
  options.discovery.port6 = v6.Port();
  options.discovery.linkLocal = [](const std::string&) {
    return std::optional<LinkLocalAddress>(
        LinkLocalAddress{*Ipv6Address::Parse("::1"), static_cast<int>(if_nametoindex("lo"))});
  };
  NetworkIdentityProbe probe(options);
  Record record;
  std::vector<DeviceSighting> found;
  IdentityProbe::Events events = record.Events();
  events.found = [&](const DeviceSighting& device) { found.push_back(device); };
  DiscoveryPlan plan = Plan();
  plan.discover = true;  // found devices are passed on wherever they lie
  plan.listenMs = 0;
  probe.BeginSweep(plan, std::move(events));
  ASSERT_TRUE(EventLoopWait::Until([&] { return v4.Probes().size() >= 2 && v6.Probes().size() >= 2; }, 3s));
  probe.Ask("127.0.0.2");
  probe.SweepAnswered();
  ASSERT_TRUE(EventLoopWait::Until([&] { return record.done > 0; }, IdentityProbe::kBudget + kMargin));

  // The same Probe on both families.
  ASSERT_EQ(v6.Probes().size(), 2u);
  EXPECT_EQ(v6.Probes().front(), v4.Probes().front());
  std::map<std::string, DeviceSighting> byEndpoint;
  for (const DeviceSighting& device : found) byEndpoint[device.facts.Get(DeviceField::Onvif)] = device;
  ASSERT_EQ(found.size(), 3u);
  ASSERT_EQ(byEndpoint.size(), 3u);
  EXPECT_EQ(byEndpoint[both].ipv4, "127.0.0.2");
  EXPECT_EQ(byEndpoint[both].ipv6, "::1");
  EXPECT_EQ(byEndpoint[both].facts.Get(DeviceField::Name), "Gate");
  EXPECT_EQ(byEndpoint["urn:uuid:3"].ipv4, "127.0.0.3");
  EXPECT_EQ(byEndpoint["urn:uuid:3"].ipv6, "");
  EXPECT_EQ(byEndpoint["urn:uuid:64"].ipv4, "192.168.0.64");
  EXPECT_EQ(byEndpoint["urn:uuid:64"].ipv6, "::1");
  EXPECT_EQ(byEndpoint["urn:uuid:64"].facts.Get(DeviceField::Model), "VX-64");
  // What a device said over IPv6 names no row by an address it only claims.
  EXPECT_EQ(record.identities["127.0.0.2"].Get(DeviceField::Name), "Gate");
  EXPECT_EQ(record.identities.count("192.168.0.64"), 0u);
}

TEST(NetworkIdentityProbeTest, HostileDevicesCostAtMostTheBudget) {
  LoopbackDiscoveryResponder responder;
  ASSERT_TRUE(responder.Listen());
  responder.AddRaw("\x01\x02 not XML at all \xff");
  responder.AddRaw(
      "<?xml version=\"1.0\"?><!DOCTYPE e [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
      "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]>"
      "<e><RelatesTo>{id}</RelatesTo>&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;</e>");
  responder.AddRaw(LoopbackDiscoveryResponder::Matches("{id}", {}) + std::string(40 * 1024, ' '));

  Site site;
  site.Add("127.0.0.2", false, Behaviour::Hold);
  site.Add("127.0.0.2", true, Behaviour::Hold);  // a TLS handshake never answered
  LoopbackWebServer& endless = site.Add("127.0.0.3", false, Behaviour::Endless);
  site.Add("127.0.0.3", true, Behaviour::Garbage);
  site.Add("127.0.0.4", false, Behaviour::GiantHead);
  site.Add("127.0.0.5", false, Behaviour::Garbage);

  NetworkIdentityProbe probe(LoopbackOptions(site, responder.Port()));
  Record record;
  probe.BeginSweep(Plan(), record.Events());
  for (const char* address : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}) probe.Ask(address);
  const auto answered = Clock::now();
  probe.SweepAnswered();
  ASSERT_TRUE(EventLoopWait::Until([&] { return record.done > 0; }, IdentityProbe::kBudget + kMargin));
  EXPECT_LE(record.doneAt - answered, IdentityProbe::kBudget + kMargin);
  EXPECT_EQ(responder.Probes().size(), 2u);

  // Only what could be read: the endless page's Server header, no title.
  ASSERT_EQ(record.identities.size(), 1u);
  EXPECT_EQ(record.identities["127.0.0.3"].Get(DeviceField::Server), "Endless/1.0");
  EXPECT_EQ(record.identities["127.0.0.3"].Get(DeviceField::Title), "");
  // The endless page was left, not read to the end of the budget.
  EXPECT_GE(endless.Closed(), 1);

  const int learnt = record.learnt;
  EventLoopWait::Spin(300ms);
  EXPECT_EQ(record.learnt, learnt);
  EXPECT_EQ(record.done, 1);
}

// One fetch against each kind of misbehaving server: it reads a bounded number
// of bytes and ends before its time limit when the bytes or the head say so,
// at its time limit when the device says nothing.
TEST(NetworkIdentityProbeTest, OneFetchReadsBoundedBytesAndEndsInTime) {
  const struct {
    const char* what;
    Behaviour behaviour;
    bool tls;
    std::chrono::milliseconds limit;
    const char* server;
  } cases[] = {
      {"endless page", Behaviour::Endless, false, 5s, "Endless/1.0"},
      {"giant head", Behaviour::GiantHead, false, 5s, ""},
      {"garbage", Behaviour::Garbage, false, 5s, ""},
      {"garbage instead of TLS", Behaviour::Garbage, true, 5s, ""},
      {"connection held open", Behaviour::Hold, false, 300ms, ""},
      {"TLS handshake never answered", Behaviour::Hold, true, 300ms, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LoopbackWebServer server(c.behaviour);
    ASSERT_TRUE(server.Listen("127.0.0.2", 0));
    bool finished = false;
    HttpIdentityFetch::Result result;
    HttpIdentityFetch::Limits limits;
    limits.time = c.limit;
    HttpIdentityFetch fetch("127.0.0.2", c.tls ? "https" : "http", server.Port(), limits,
                            [&](const HttpIdentityFetch::Result& r) {
                              finished = true;
                              result = r;
                            });
    const auto start = Clock::now();
    fetch.Start();
    ASSERT_TRUE(EventLoopWait::Until([&] { return finished; }, c.limit + kMargin));
    // Loose: well inside the 5 s limit for the cases that end on their own.
    EXPECT_LE(Clock::now() - start, std::min<std::chrono::milliseconds>(c.limit + kMargin, 4s));
    EXPECT_LE(fetch.BytesRead(), HttpHead::kMaxHeadBytes + limits.maxBody + 2 * HttpIdentityFetch::kReadBuffer + 4096);
    EXPECT_EQ(result.title, "");
    EXPECT_EQ(result.server, c.server);
  }
}

TEST(NetworkIdentityProbeTest, TheDeadlineCutsWhatOutlastsIt) {
  Site site;
  site.Add("127.0.0.2", false, Behaviour::Hold);
  site.Add("127.0.0.2", true, Behaviour::Hold);
  auto gate = std::make_shared<Gate>();
  NetworkIdentityProbe::Options options = LoopbackOptions(site, 0);
  options.pages.fetch.time = 10s;  // longer than the budget: the budget ends it
  options.reverseName = [gate](const std::string&) { return gate->Wait("late.test"); };
  {
    NetworkIdentityProbe probe(options);
    Record record;
    probe.BeginSweep(Plan(""), record.Events());
    probe.Ask("127.0.0.2");
    const auto answered = Clock::now();
    probe.SweepAnswered();
    EventLoopWait::Spin(IdentityProbe::kBudget / 2);
    EXPECT_TRUE(probe.Busy());
    EXPECT_EQ(record.done, 0);
    ASSERT_TRUE(EventLoopWait::Until([&] { return record.done > 0; }, IdentityProbe::kBudget + kMargin));
    EXPECT_LE(record.doneAt - answered, IdentityProbe::kBudget + kMargin);
    EXPECT_FALSE(probe.Busy());
    EXPECT_EQ(probe.OpenConnections(), 0u);
    // The look-up that outlived the sweep answers into nothing.
    EXPECT_EQ(gate->Waiting(), 1);
    gate->Open();
    EventLoopWait::Spin(200ms);
    EXPECT_EQ(record.learnt, 0);
    EXPECT_EQ(record.done, 1);
  }
}

TEST(NetworkIdentityProbeTest, NothingArrivesAfterAbandonOrANewSweep) {
  LoopbackDiscoveryResponder responder;
  ASSERT_TRUE(responder.Listen());
  responder.Add(
      {"127.0.0.2", "http://127.0.0.2/", "Cam", "C-1", "Here", "urn:uuid:22222222-2222-4333-8444-555555555555"});
  Site site;
  site.Add("127.0.0.2", false, Behaviour::Pages).Serve("/", LoopbackWebServer::Page("TestHttpd/2", "<title>T</title>"));
  NetworkIdentityProbe::Options options = LoopbackOptions(site, responder.Port());
  options.reverseName = [](const std::string& address) {
    std::this_thread::sleep_for(100ms);
    return "name-of-" + address;
  };
  NetworkIdentityProbe probe(options);

  Record abandoned;
  probe.BeginSweep(Plan(), abandoned.Events());
  probe.Ask("127.0.0.2");
  probe.Abandon();
  EXPECT_FALSE(probe.Busy());
  EventLoopWait::Spin(1s);
  EXPECT_EQ(abandoned.learnt, 0);
  EXPECT_EQ(abandoned.done, 0);

  Record earlier, later;
  probe.BeginSweep(Plan(), earlier.Events());
  probe.Ask("127.0.0.2");
  EventLoopWait::Spin(20ms);  // the page may have been read by now; the look-up is still running
  const int told = earlier.learnt;
  probe.BeginSweep(Plan(), later.Events());
  probe.Ask("127.0.0.3");
  probe.SweepAnswered();
  ASSERT_TRUE(EventLoopWait::Until([&] { return later.done > 0; }, IdentityProbe::kBudget + kMargin));
  EventLoopWait::Spin(300ms);
  EXPECT_EQ(earlier.learnt, told);
  EXPECT_EQ(earlier.done, 0);
  // The new sweep asked .3 only: .2's match of the new Probe is kept, never told.
  EXPECT_EQ(later.identities.count("127.0.0.2"), 0u);
  EXPECT_EQ(later.identities["127.0.0.3"].Get(DeviceField::Dns), "name-of-127.0.0.3");
  EXPECT_EQ(later.done, 1);
}

TEST(NetworkIdentityProbeTest, WithoutAnAdapterNoProbeAndDoneAtOnce) {
  LoopbackDiscoveryResponder responder;
  ASSERT_TRUE(responder.Listen());
  Site site;
  NetworkIdentityProbe probe(LoopbackOptions(site, responder.Port()));
  Record record;
  probe.BeginSweep(Plan(""), record.Events());
  EXPECT_TRUE(probe.Busy());
  probe.SweepAnswered();
  EXPECT_EQ(record.done, 1);
  EXPECT_FALSE(probe.Busy());
  EventLoopWait::Spin(200ms);
  EXPECT_TRUE(responder.Probes().empty());
  EXPECT_EQ(probe.ProbeMessageId(), "");
  EXPECT_EQ(probe.Unavailable(),
            (std::vector<std::string>{"WS-Discovery cannot run here: no adapter chosen to send the Probe on",
                                      "SSDP cannot run here: no adapter chosen to send the M-SEARCH on",
                                      "mDNS cannot run here: no adapter chosen to send the queries on"}));
}

// An ARP sweep hears devices on the cable whatever their subnet; one off the
// adapter's networks is reached by no connection of ours (it would follow the
// routing table to another machine at that address) and gets no name.
TEST(NetworkIdentityProbeTest, AnArpSweepAsksNothingOfADeviceOffTheAdaptersNetworks) {
  Site site;
  LoopbackWebServer& near = site.Add("127.0.0.2", false, Behaviour::Pages);
  near.Serve("/", LoopbackWebServer::Page("TestHttpd/2", "<title>On the network</title>"));
  LoopbackWebServer& far = site.Add("127.0.0.9", false, Behaviour::Pages);
  far.Serve("/", LoopbackWebServer::Page("TestHttpd/9", "<title>Another machine</title>"));
  NetworkIdentityProbe::Options options =
      LoopbackOptions(site, 0, {{"127.0.0.2", "near.test"}, {"127.0.0.9", "far.test"}});
  options.run.onAdapterNetwork = [](const std::string& adapter, const std::string& address) -> std::optional<bool> {
    EXPECT_EQ(adapter, "eth7");
    return address != "127.0.0.9";
  };
  NetworkIdentityProbe probe(options);
  for (const unsigned char method : {2, 1}) {
    SCOPED_TRACE(method == 2 ? "ARP" : "ping");
    Record record;
    DiscoveryPlan plan = Plan("eth7");
    plan.arpSweep = method == 2;
    probe.BeginSweep(plan, record.Events());
    probe.Ask("127.0.0.2");
    probe.Ask("127.0.0.9");
    probe.SweepAnswered();
    ASSERT_TRUE(EventLoopWait::Until([&] { return record.done > 0; }, IdentityProbe::kBudget + kMargin));
    EXPECT_EQ(record.identities["127.0.0.2"].Get(DeviceField::Title), "On the network");
    // A ping answer came back through the routing table: the same way leads to the same machine.
    EXPECT_EQ(record.identities.count("127.0.0.9"), method == 2 ? 0u : 1u);
  }
  EXPECT_EQ(far.Requests().size(), 1u);  // the ping sweep's
}

TEST(NetworkIdentityProbeTest, ConnectionsAreBoundedAndTheRestWait) {
  Site site;
  const char* addresses[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
  for (const char* address : addresses) {
    site.Add(address, false, Behaviour::Hold);
    site.Add(address, true, Behaviour::Hold);
  }
  NetworkIdentityProbe::Options options = LoopbackOptions(site, 0);
  options.pages.maxConnections = 3;
  options.pages.fetch.time = 200ms;
  NetworkIdentityProbe probe(options);
  Record record;
  probe.BeginSweep(Plan(""), record.Events());
  for (const char* address : addresses) probe.Ask(address);
  probe.SweepAnswered();
  std::size_t most = 0;
  ASSERT_TRUE(EventLoopWait::Until(
      [&] {
        most = std::max(most, probe.OpenConnections());
        return record.done > 0;
      },
      IdentityProbe::kBudget + kMargin));
  EXPECT_EQ(most, 3u);
  EXPECT_EQ(site.Counts().accepted, 8);
}

TEST(NetworkIdentityProbeTest, MatchesAreKeptForABoundedNumberOfAddresses) {
  LoopbackDiscoveryResponder responder;
  ASSERT_TRUE(responder.Listen());
  std::vector<std::string> addresses;
  // Each answers from an address of its own, so fewer than the default limit
  // keep the datagrams within the socket's buffer.
  for (int i = 0; i < 30; ++i) {
    addresses.push_back("127.1.0." + std::to_string(1 + i));
    responder.Add({addresses.back(), "http://" + addresses.back() + "/", "Device%20" + std::to_string(i), "", "",
                   "urn:uuid:" + std::to_string(i)});
  }
  Site site;
  NetworkIdentityProbe::Options options = LoopbackOptions(site, responder.Port());
  options.pages.fetch.time = 200ms;
  options.discovery.maxMatchedAddresses = 20;
  NetworkIdentityProbe probe(options);
  Record record;
  probe.BeginSweep(Plan(), record.Events());
  ASSERT_TRUE(EventLoopWait::Until([&] { return responder.Probes().size() >= 2; }, 3s));
  EventLoopWait::Spin(200ms);
  for (const std::string& address : addresses) probe.Ask(address);
  probe.SweepAnswered();
  ASSERT_TRUE(EventLoopWait::Until([&] { return record.done > 0; }, IdentityProbe::kBudget + kMargin));
  EXPECT_EQ(record.identities.size(), options.discovery.maxMatchedAddresses);
  EXPECT_EQ(record.identities[addresses.front()].Get(DeviceField::Name), "Device 0");
  EXPECT_EQ(record.identities.count(addresses.back()), 0u);
}

TEST(NetworkIdentityProbeTest, DestroyedWhileLookupsAndFetchesRun) {
  Site site;
  site.Add("127.0.0.2", false, Behaviour::Hold);
  NetworkIdentityProbe::Options options = LoopbackOptions(site, 0);
  std::atomic<int> looked{0};
  options.reverseName = [&looked](const std::string&) {
    std::this_thread::sleep_for(150ms);
    ++looked;
    return std::string("late.test");
  };
  Record record;
  {
    NetworkIdentityProbe probe(options);
    probe.BeginSweep(Plan(""), record.Events());
    for (int i = 2; i < 12; ++i) probe.Ask("127.0.0." + std::to_string(i));
    EventLoopWait::Spin(20ms);
  }
  EventLoopWait::Spin(300ms);
  EXPECT_EQ(record.learnt, 0);
  EXPECT_EQ(record.done, 0);
  EXPECT_LE(looked.load(), 4);  // the queued ones never ran
}
