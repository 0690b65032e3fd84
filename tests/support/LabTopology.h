#pragma once

#include <string>
#include <vector>

// The lab's site as tools/lab-topology.json describes it: what tools/lab
// builds, and so what the lab tests may expect. Loaded once, on first use;
// a topology that cannot be read stops the test program. The devices that
// only a discovery run finds (swept false) are not among its devices but
// apart, in unswept.
class LabTopology {
 public:
  struct Computer {
    std::string namespaceName;  // its namespace is PREFIX-namespaceName
    std::string address;        // eth0
    int prefix = 0;
    std::string mac;
    std::string secondAddress;  // eth1, administratively down
    std::string secondMac;
    bool ipv6 = false;  // a link-local address on eth0 (EUI-64 of its MAC)
  };
  struct Router {
    std::string address;  // the leg on the computer's subnet, and the lab's DNS server
    std::string mac;
    std::string wanAddress;
  };
  struct Host {
    std::string address;
    std::string mac;
  };
  struct Device {
    std::string name;
    std::string ip;
    std::string mac;
    std::string hostname;  // empty when the lab's DNS does not know it
    bool ignoresPing = false;
    // What its web server says: the page's title (empty when it has no web
    // server or a page without one), the Server header (empty: no web server),
    // the ports, and the path "/" answers 302 Found to (empty: "/" is the page).
    std::string webTitle;
    std::string webServer;
    bool webHttp = false;   // something answers on port 80
    bool webHttps = false;  // the same page on 443, with a self-signed certificate
    std::string webRedirect;
    // Its answer to a WS-Discovery Probe: empty when it gives no ProbeMatch.
    // The scopes carry these percent-encoded; the endpoint is urn:uuid:...
    std::string onvifName;
    std::string onvifHardware;
    std::string onvifLocation;
    std::string onvifEndpoint;
    // Hostile in every way a device can be (tools/lab-topology.json's notes):
    // malformed and DTD-laden WS-Discovery answers, an endless page on port
    // 80 with no title, a port 443 that accepts and never speaks.
    bool misbehaves = false;
    bool maker = false;  // its description is the maker's own label
    std::string expect;  // what its row's description should read
    int prefix = 0;      // of its own address; the computer's unless it says otherwise
    std::string subnet;  // e.g. 10.77.0.0/24
    // On a subnet of its own on the computer's switch, without a gateway: the
    // computer has no route to it, only an ARP request on a packet socket
    // (or an ARP probe) reaches it.
    bool foreign = false;
    bool sharesAddress = false;  // another device has the same address
    int arpDelayMs = 0;          // its ARP answers come this late (ping answers at once)
    bool ipv6 = false;           // a link-local address on eth0 (EUI-64 of its MAC)
    // It answers SSDP or mDNS too (or misbehaves there): it says more of
    // itself than this fixture models.
    bool saysMore = false;
  };
  // A name the lab's DNS answers, and the address it leads to.
  struct Name {
    std::string name;
    std::string address;
    bool alias = false;  // reached through CNAME records
  };

  static const LabTopology& Get();
  // The file it is read from: the tree's, or the copy kCopyVariable names. A test's child that
  // runs as another user gets a copy, since the tree may lie where that user cannot go.
  static constexpr const char* kCopyVariable = "VANTREL_LAB_TOPOLOGY";
  static std::string Path();

  // The first device on the computer's subnet with a plain page at
  // http://IP/: no redirect, a title, well-behaved.
  const Device& WebDevice() const;
  // The devices whose ProbeMatch reaches the computer over IPv4: those on its
  // subnet (one on a foreign subnet answers only over IPv6 in the end).
  std::vector<Device> OnvifDevices() const;

  // The devices on the computer's subnet, and those on subnets of their own.
  std::vector<Device> OnSubnet() const;
  std::vector<Device> Foreign() const;
  // The devices on the computer's subnet grouped by address, in the
  // topology's order: more than one in a group where devices share an
  // address. The computer's neighbour table holds one of a group (either).
  std::vector<std::vector<Device>> AddressGroups() const;
  // The first address of the computer's subnet from network + start on that no
  // machine of the topology has (nor the silent address): where a test may add
  // a device of its own (tools/vantrel_lab/topology.py's free_address).
  std::string FreeAddress(int start = 1) const;

  Computer computer;
  Router router;
  Host far;                        // behind the router
  std::string unreachableAddress;  // the router declares it unreachable at once
  std::string silentAddress;       // on the subnet, nobody there
  std::string firstAddress;        // the first address of the computer's subnet
  std::string domain;
  std::string webServer;  // the Server header of every lab web server
  std::vector<Name> names;
  std::vector<Device> devices;
  // The devices only a discovery run finds ("swept": false): ip empty when it has no IPv4
  // address; what they say unasked is tools/lab-topology.json's (announces, dhcp, lldp).
  std::vector<Device> unswept;

 private:
  LabTopology() = default;
  static LabTopology Load();
};
