#pragma once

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
  return identity;
}
