#pragma once

#include "base/Ipv6Address.h"
#include "base/MacAddress.h"
#include "discovery/DeviceIdentity.h"
#include "support/LabTopology.h"

// What a device of the lab's topology says about itself, as a sweep should
// learn it. Header only: the support library stays below the scan layer, and
// only the suites that link it include this.
inline DeviceIdentity TopologyIdentity(const LabTopology::Device& device) {
  DeviceIdentity identity;
  identity.Set(DeviceField::Name, device.onvifName);
  identity.Set(DeviceField::Model, device.onvifHardware);
  identity.Set(DeviceField::Location, device.onvifLocation);
  identity.Set(DeviceField::Onvif, device.onvifEndpoint);
  identity.Set(DeviceField::Title, device.webTitle);
  identity.Set(DeviceField::Server, device.webServer);
  identity.Set(DeviceField::Dns, device.hostname);
  // Found by its ProbeMatch, it is heard by WS-Discovery, over IPv6 too
  // when it has IPv6: from its link-local address.
  if (!device.onvifName.empty()) {
    identity.AddMethod("WS-Discovery");
    const auto mac = MacAddress::Parse(device.mac);
    if (device.ipv6 && mac) identity.Set(DeviceField::Ipv6, Ipv6Address::LinkLocalFromMac(*mac).Text());
  }
  return identity;
}

// What a sweep learnt of device, as far as the topology models it: a device
// that answers SSDP or mDNS as well says more (the discovery lab test checks
// that), so only the fields modelled here count for it.
inline DeviceIdentity Modelled(const DeviceIdentity& learnt, const LabTopology::Device& device,
                               const DeviceIdentity& expected) {
  if (!device.saysMore) return learnt;
  DeviceIdentity kept;
  for (const DeviceFieldInfo& info : kDeviceFields) {
    if (!expected.Get(info.field).empty()) kept.Set(info.field, learnt.Get(info.field));
  }
  return kept;
}
