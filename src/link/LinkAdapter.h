#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/ArpFrame.h"

// What the link-layer engine (and the capability helper, which links nothing
// else of ours) needs to know of an adapter: read with getifaddrs, no netlink
// library, no Qt.
struct LinkAdapter {
  struct Network {
    std::uint32_t address = 0;  // the adapter's own address, host order
    int prefix = 0;
  };

  std::string name;
  int index = 0;
  MacAddress mac{};
  bool up = false;
  std::vector<Network> networks;  // its IPv4 addresses, in the system's order

  // The Ethernet adapter (ARPHRD_ETHER) called name; nothing, with a one-line
  // reason in error, when there is none or it is not Ethernet.
  static std::optional<LinkAdapter> Find(const std::string& name, std::string& error);
  // Every Ethernet adapter, by name.
  static std::vector<LinkAdapter> All();
  // Valid as an interface name: 1 to 15 bytes, printable, no '/', no blank,
  // no ":", not "." or "..". Says nothing of whether it exists.
  static bool ValidName(const std::string& name);

  // The sender address for a question about target: the adapter's own address
  // on a network that holds target, else 0 (an ARP probe).
  std::uint32_t SenderFor(std::uint32_t target) const;
  bool Holds(std::uint32_t target) const { return SenderFor(target) != 0; }
  // True when target is one of the adapter's own addresses.
  bool Owns(std::uint32_t target) const;
  // On one of the adapter's networks, its own addresses included (which
  // Holds leaves out: nobody on the cable answers for them).
  bool OnNetwork(std::uint32_t target) const { return Owns(target) || Holds(target); }
};
