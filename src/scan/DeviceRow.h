#pragma once

#include <cstdint>
#include <string>

#include "base/Ipv4Address.h"
#include "discovery/DeviceIdentity.h"
#include "scan/IPv4.h"

// One row of the device lists. Texts are kept without padding; the vendor
// lookup pads the description to its capacity, and the views trim it.
struct DeviceRow {
  std::string SIPADDRESS;
  long STYLE_COLUMN1 = 1;
  std::string SMAC;
  long STYLE_COLUMN2 = 1;
  std::string SVENDOR;
  long STYLE_COLUMN3 = 1;
  Octets BYADDR{};  // the octets in written order
  std::uint8_t BYQUARNEL_ITEM = 0;
  // The sweep in which the row was last confirmed; lets a device that moved
  // between sweeps be followed without flapping between two addresses it
  // answers at within one sweep.
  unsigned sweep = 0;
  // How many rows answered at this address in the row's sweep, this one
  // included: 2 or more is marked, since two devices at one address (ten new
  // cameras on their factory default) can each reach only by its MAC.
  int sharing = 1;
  // What the device said about itself in the row's sweep (the Device column).
  DeviceIdentity identity;
  // Its IPv4 address lies outside every network of the adapter the sweep
  // ran on: heard on the cable, reached only once the adapter has an address
  // of its network.
  bool offAdapter = false;

  // The lists' sort key, in a byte order of its own: the first octet is the
  // least significant byte (the address written backwards, read in host
  // order), so within one /24 the order is plain address order. A device
  // heard without an IPv4 address comes after every one with.
  std::uint32_t DWADDR() const { return SIPADDRESS.empty() ? kNoAddressKey : SortKey(BYADDR); }
  static constexpr std::uint32_t kNoAddressKey = 0xFFFFFFFF;
  static std::uint32_t SortKey(const Octets& octets) {
    return Ipv4Address::FromOctets({octets[3], octets[2], octets[1], octets[0]}).HostOrder();
  }
  // Address order as people read it, across /24s too (10.94.0.9 before
  // 10.94.1.5, which DWADDR puts the other way round), rows without an IPv4
  // address last: the order of what a sweep of a range prints and saves.
  static bool InAddressOrder(const DeviceRow& a, const DeviceRow& b) {
    if (a.SIPADDRESS.empty() != b.SIPADDRESS.empty()) return b.SIPADDRESS.empty();
    return Ipv4Address::FromOctets(a.BYADDR) < Ipv4Address::FromOctets(b.BYADDR);
  }
  // The lists' key: a device is known by its MAC text; one that answered
  // without a MAC (beyond a router) by its address.
  bool IsDevice(const std::string& address, const std::string& mac) const {
    return mac.empty() ? SMAC.empty() && SIPADDRESS == address : SMAC == mac;
  }
  bool SameDevice(const DeviceRow& other) const { return IsDevice(other.SIPADDRESS, other.SMAC); }
  // Not on the adapter's networks, or its IPv4 address unknown.
  bool Foreign() const { return offAdapter || SIPADDRESS.empty(); }
  // The address a view shows: the IPv4 one, else the IPv6 one it was heard from.
  const std::string& ShownAddress() const { return SIPADDRESS.empty() ? identity.Get(DeviceField::Ipv6) : SIPADDRESS; }
  void SetAddress(const std::string& address) {
    SIPADDRESS = address;
    BYADDR = IPv4::ParseIPv4(address);
  }
};
