#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/Ipv4Address.h"
#include "net/AdapterSelection.h"

namespace {
Ipv4Address A(const char* dotted) { return Ipv4Address::FromNetworkOrder(::inet_addr(dotted)); }

AdapterRecord Ethernet(const std::string& name, const char* address, int status = AdapterRecord::kStatusUp) {
  AdapterRecord r;
  r.systemName = name;
  r.friendlyName = name + " port";
  r.interfaceIndex = 7;
  r.type = AdapterRecord::kTypeEthernet;
  r.operStatus = status;
  r.hardwareAddress = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
  r.staticAddress = address;
  r.staticMask = "255.255.255.0";
  r.unicastAddresses = {A(address)};
  return r;
}

AdapterRecord Wireless(const std::string& name, int status) {
  AdapterRecord r = Ethernet(name, "192.168.8.20", status);
  r.type = AdapterRecord::kTypeWireless;
  return r;
}

std::vector<std::string> Names(const std::vector<AdapterEntry>& entries) {
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.SZUID);
  return names;
}

TEST(AdapterKeepRule, ChoosesByKindStateAndTheWirelessFlag) {
  AdapterRecord loopback = Ethernet("lo", "127.0.0.1");
  loopback.type = AdapterRecord::kTypeLoopback;
  AdapterRecord tunnel = Ethernet("tun0", "10.8.0.2");
  tunnel.type = AdapterRecord::kTypeOther;
  AdapterRecord nameless = Ethernet("", "10.1.1.1");
  const std::vector<AdapterRecord> records = {
      loopback,
      Ethernet("eth0", "10.77.0.2"),
      Ethernet("eth1", "192.168.50.2", AdapterRecord::kStatusDown),
      Ethernet("eth2", "192.168.60.2", 7),  // neither up nor down
      Wireless("wlan0", AdapterRecord::kStatusUp),
      Wireless("wlan1", AdapterRecord::kStatusDown),
      tunnel,
      nameless,
  };
  EXPECT_EQ(Names(AdapterSelection::Select(records, true)), (std::vector<std::string>{"eth0", "eth1", "wlan0"}));
  EXPECT_EQ(Names(AdapterSelection::Select(records, false)), (std::vector<std::string>{"eth0", "eth1"}));
}

// The 20 that can be listed are counted among the adapters kept, so whatever
// the system lists before a late adapter (loopback, tunnels, bridge ports and
// container links without an address, wireless that is down) cannot hide it.
TEST(AdapterKeepRule, ListsAtMostTwentyAdaptersCountingOnlyThoseKept) {
  auto numbered = [](const std::string& stem, int count, AdapterRecord (*make)(const std::string&)) {
    std::vector<AdapterRecord> out;
    for (int i = 0; i < count; ++i) out.push_back(make(stem + std::to_string(i)));
    return out;
  };
  const auto kept = [](const std::string& name) { return Ethernet(name, "10.0.0.1"); };
  const auto tunnel = [](const std::string& name) {
    AdapterRecord r = Ethernet(name, "10.8.0.2");
    r.type = AdapterRecord::kTypeOther;
    return r;
  };
  const auto loopback = [](const std::string& name) {
    AdapterRecord r = Ethernet(name, "127.0.0.1");
    r.type = AdapterRecord::kTypeLoopback;
    return r;
  };
  // A veth or bridge port: Ethernet to the system, but with no address of its own.
  const auto port = [](const std::string& name) {
    AdapterRecord r = Ethernet(name, "10.0.0.1");
    r.staticAddress.clear();
    r.unicastAddresses.clear();
    r.veth = r.enslaved = true;
    return r;
  };
  const auto radioOff = [](const std::string& name) { return Wireless(name, AdapterRecord::kStatusDown); };
  const auto radioOn = [](const std::string& name) { return Wireless(name, AdapterRecord::kStatusUp); };
  auto join = [](std::initializer_list<std::vector<AdapterRecord>> parts) {
    std::vector<AdapterRecord> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
  };
  auto names = [](const std::string& stem, int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i < to; ++i) out.push_back(stem + std::to_string(i));
    return out;
  };
  auto plus = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };

  const struct {
    const char* what;
    std::vector<AdapterRecord> records;
    bool includeWireless;
    std::vector<std::string> listed;
  } cases[] = {
      {"a USB adapter after loopback, a bridge, 30 container links and tunnels",
       join({numbered("lo", 1, loopback), numbered("veth", 30, port), numbered("tun", 5, tunnel),
             numbered("usb", 1, kept)}),
       true,
       {"usb0"}},
      {"the 20th and 21st records, both keepable",
       join({numbered("tun", 19, tunnel), numbered("eth", 2, kept)}),
       true,
       {"eth0", "eth1"}},
      {"25 keepable adapters: the first 20", numbered("eth", 25, kept), true, names("eth", 0, 20)},
      {"not-kept records between the 20th and 21st keepable ones",
       join({numbered("a", 20, kept), numbered("veth", 3, port), numbered("b", 1, kept)}), true, names("a", 0, 20)},
      {"wireless left out by the flag does not count",
       join({numbered("wlan", 20, radioOn), numbered("eth", 1, kept)}),
       false,
       {"eth0"}},
      {"wireless that is down does not count",
       join({numbered("wlan", 21, radioOff), numbered("eth", 1, kept)}),
       true,
       {"eth0"}},
      {"wireless that is up counts", join({numbered("wlan", 20, radioOn), numbered("eth", 1, kept)}), true,
       names("wlan", 0, 20)},
      {"19 listed and one more after many others",
       join({numbered("eth", 19, kept), numbered("tun", 40, tunnel), numbered("usb", 2, kept)}), true,
       plus(names("eth", 0, 19), {"usb0"})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Names(AdapterSelection::Select(c.records, c.includeWireless)), c.listed) << c.what;
  }
}

// A card without a configured address (or with 0.0.0.0, a DHCP lease still to
// come) is kept only while it is up, Ethernet or wireless, and shows no
// address: a discovery run needs none, and a ping sweep is refused on it. So
// is a namespace's own veth; a bridge or a bridge's port without an address
// is not.
TEST(AdapterKeepRule, KeepsAnAdapterWithoutAConfiguredAddressOnlyWhenUp) {
  AdapterRecord leased = Ethernet("dhcp", "192.168.1.40");
  leased.dhcpEnabled = true;
  leased.dhcpAddress = "192.168.1.40";
  AdapterRecord waiting = leased;
  waiting.systemName = "waiting";
  waiting.dhcpAddress = "0.0.0.0";
  waiting.unicastAddresses.clear();
  AdapterRecord blank = Ethernet("blank", "10.0.0.1");
  blank.staticAddress = "   ";
  AdapterRecord unset = Ethernet("unset", "10.0.0.1", AdapterRecord::kStatusDown);
  unset.staticAddress.clear();
  AdapterRecord wireless = Wireless("wlan0", AdapterRecord::kStatusUp);
  wireless.staticAddress.clear();
  for (AdapterRecord* card : {&waiting, &blank, &unset, &wireless}) card->physical = true;
  AdapterRecord port = blank;  // a container's veth, a port of a bridge
  port.systemName = "veth0";
  port.physical = false;
  port.veth = port.enslaved = true;
  AdapterRecord bridge = port;  // a bridge of its own without an address
  bridge.systemName = "br0";
  bridge.veth = bridge.enslaved = false;
  AdapterRecord cable = port;  // a namespace's own veth, the computer of a lab
  cable.systemName = "eth9";
  cable.enslaved = false;
  const auto kept = AdapterSelection::Select({waiting, blank, unset, port, bridge, cable, wireless, leased}, true);
  ASSERT_EQ(Names(kept), (std::vector<std::string>{"waiting", "blank", "eth9", "wlan0", "dhcp"}));
  EXPECT_EQ(kept[0].SZIPADDRESS, "");
  EXPECT_TRUE(kept[0].IPADDRESSQ.empty());
  EXPECT_EQ(kept[1].SZIPADDRESS, "");
  EXPECT_EQ(kept[3].SZIPADDRESS, "");
  EXPECT_EQ(kept[4].SZIPADDRESS, "192.168.1.40");
  EXPECT_EQ(kept[4].SZSUBNETMASK, "");  // a DHCP adapter shows no mask
  EXPECT_EQ(Names(AdapterSelection::Select({waiting, wireless}, false)), std::vector<std::string>{"waiting"});
}

TEST(AdapterKeepRule, FillsTheEntryFromTheRecord) {
  AdapterRecord r = Ethernet("eth0", "10.77.0.2");
  r.unicastAddresses = {A("10.77.0.2"), A("192.168.77.5")};
  r.unicastPrefixes = {16, 24};
  r.hardwareAddress = {0x02, 0x77, 0x00, 0xab, 0xcd, 0xef, 0x11, 0x22, 0x33};
  r.friendlyName = std::string(200, 'N');
  AdapterRecord utf8 = Ethernet("eth1", "10.0.0.2");
  utf8.friendlyName = std::string(126, 'a') + "\xc3\xa9" + "b";  // "é" straddles the cut
  const auto kept = AdapterSelection::Select({r, utf8}, false);
  ASSERT_EQ(kept.size(), 2u);
  const AdapterEntry& e = kept[0];
  EXPECT_EQ(e.SZNAME, std::string(127, 'N'));
  EXPECT_EQ(e.SZUID, "eth0");
  EXPECT_EQ(e.SZIPADDRESS, "10.77.0.2");
  EXPECT_EQ(e.SZSUBNETMASK, "255.255.255.0");
  EXPECT_EQ(e.SZPHYSICALADDRESS, "02:77:00:AB:CD:EF");
  EXPECT_EQ(e.DWIFINDEX, 7);
  EXPECT_EQ(e.BYPHYSICALADDRESS, (std::array<std::uint8_t, 8>{0x02, 0x77, 0x00, 0xab, 0xcd, 0xef, 0x11, 0x22}));
  EXPECT_EQ(e.IPADDRESSQ, (std::vector<std::string>{"10.77.0.2", "192.168.77.5"}));
  EXPECT_EQ(e.PREFIXQ, (std::vector<int>{16, 24}));
  // A record that does not tell a prefix claims no network beyond the address.
  EXPECT_EQ(kept[1].PREFIXQ, (std::vector<int>{32}));
  EXPECT_EQ(kept[1].SZNAME, std::string(126, 'a'));
}
}  // namespace
