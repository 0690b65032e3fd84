#pragma once

#include <optional>
#include <string>

#include "base/Ipv6Address.h"

// An adapter's IPv6 link-local address (fe80::/10) and its index, the zone a
// socket bound to it and multicast sent through it need: what a method that
// works without IPv4 sends from. Read with getifaddrs.
struct LinkLocalAddress {
  Ipv6Address address;
  int index = 0;

  // The first link-local address of the adapter called name; nothing when it
  // has none (IPv6 off, or its address still being checked for duplicates
  // and so not listed yet) or there is no such adapter.
  static std::optional<LinkLocalAddress> Find(const std::string& name);
};
