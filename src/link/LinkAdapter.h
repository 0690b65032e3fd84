#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Ipv4Address.h"
#include "base/Ipv6Address.h"
#include "base/MacAddress.h"

// What the link-layer engine (and the capability helper, which links nothing
// else of ours) needs to know of an adapter: read with getifaddrs, no netlink
// library, no Qt.
struct LinkAdapter {
  struct Network {
    Ipv4Address address;  // the adapter's own address
    int prefix = 0;
  };

  std::string name;
  int index = 0;
  MacAddress mac;
  bool up = false;                // switched on (IFF_UP)
  bool carrier = false;           // up and its link too (IFF_RUNNING): a cable, a switch port that answers
  std::vector<Network> networks;  // its IPv4 addresses, in the system's order
  // Its IPv6 link-local address (fe80::/10), the first the system lists; what
  // an echo to all nodes leaves from even when it has no IPv4 address.
  std::optional<Ipv6Address> linkLocal;

  // The Ethernet adapter (ARPHRD_ETHER) called name; nothing, with a one-line
  // reason in error, when there is none or it is not Ethernet.
  static std::optional<LinkAdapter> Find(const std::string& name, std::string& error);
  // Every Ethernet adapter, by name.
  static std::vector<LinkAdapter> All();
  // Every IPv4 address of every Ethernet adapter, sorted: this computer's
  // own, which no sweep asks on the cable.
  static std::vector<Ipv4Address> OwnAddresses();
  // Valid as an interface name: 1 to 15 bytes, printable, no '/', no blank,
  // no ":", not "." or "..". Says nothing of whether it exists.
  static bool ValidName(const std::string& name);

  // The sender address for a question about target: the adapter's own address
  // on a network that holds target, else 0.0.0.0 (an ARP probe).
  Ipv4Address SenderFor(Ipv4Address target) const;
  bool Holds(Ipv4Address target) const { return !SenderFor(target).IsZero(); }
  // True when target is one of the adapter's own addresses.
  bool Owns(Ipv4Address target) const;
  // On one of the adapter's networks, its own addresses included (which
  // Holds leaves out: nobody on the cable answers for them).
  bool OnNetwork(Ipv4Address target) const { return Owns(target) || Holds(target); }
};
