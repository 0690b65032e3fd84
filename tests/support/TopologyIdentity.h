#pragma once

#include "discovery/DeviceIdentity.h"
#include "support/LabTopology.h"

// What a device of the lab's topology says about itself, as a sweep should
// learn it. Header only: the support library stays below the scan layer, and
// only the suites that link it include this.
inline DeviceIdentity TopologyIdentity(const LabTopology::Device& device) {
  DeviceIdentity identity;
  identity.name = device.onvifName;
  identity.model = device.onvifHardware;
  identity.location = device.onvifLocation;
  identity.onvif = device.onvifEndpoint;
  identity.title = device.webTitle;
  identity.server = device.webServer;
  identity.dns = device.hostname;
  return identity;
}
