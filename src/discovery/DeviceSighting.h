#pragma once

#include <string>

#include "discovery/DeviceIdentity.h"

// A device one of the discovery methods heard, by whatever it revealed: at
// least one of the three is set. Texts in the program's one form each
// (dotted IPv4, RFC 5952 IPv6, "00:1A:2B:3C:4D:5E").
struct DeviceSighting {
  std::string ipv4;
  std::string ipv6;
  std::string mac;
  // What the device said with it (a DHCP host name, an SSDP description...),
  // cleaned; DiscoveryRun adds the method's name to Methods.
  DeviceIdentity facts{};

  bool Empty() const { return ipv4.empty() && ipv6.empty() && mac.empty(); }
};
