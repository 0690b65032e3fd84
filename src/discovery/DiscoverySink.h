#pragma once

#include <string>

#include "discovery/DeviceIdentity.h"
#include "discovery/DeviceSighting.h"

class DiscoveryMethod;

// Where every method reports, on the controller's thread. A method may be
// stopped (and the whole run begun again) from inside any of these calls:
// after one returns, it checks that it is still running before it goes on.
class DiscoverySink {
 public:
  virtual ~DiscoverySink() = default;
  // A device was heard: by its IPv4 address, its IPv6 address and/or its MAC,
  // possibly outside the swept range. The addresses are the ones it was heard
  // from, never ones it claims for another device.
  virtual void Found(const DiscoveryMethod& method, const DeviceSighting& device) = 0;
  // The device at the dotted IPv4 address told these facts: every field the
  // method now knows, each value cleaned text (UntrustedText::Clean); an empty
  // field tells nothing, a value replaces an earlier one.
  virtual void Told(const DiscoveryMethod& method, const std::string& address, const DeviceIdentity& facts) = 0;
  // The method has nothing outstanding any more (Busy() is false).
  virtual void Idle(const DiscoveryMethod& method) = 0;
};
