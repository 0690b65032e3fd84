#pragma once

#include <string>

// What a device says about itself: its ONVIF announcement, its web page and its
// reverse DNS name. Every text came from the network and was cleaned
// (UntrustedText::Clean) before it was stored here; it is still shown as plain
// text only.
struct DeviceIdentity {
  std::string name;      // ONVIF scope onvif://www.onvif.org/name/...
  std::string model;     // ONVIF scope onvif://www.onvif.org/hardware/...
  std::string location;  // ONVIF scope onvif://www.onvif.org/location/...
  std::string onvif;     // the WS-Discovery endpoint address (urn:uuid:...)
  std::string title;     // the web page's <title>, from port 80, else 443
  std::string server;    // the web server's Server header
  std::string dns;       // the reverse DNS (PTR) name

  bool Empty() const;
  // The Device column: the ONVIF name and hardware ("Gate camera (VX-200)"),
  // else the page title, else the DNS name.
  std::string Best() const;
  // Every field known, one "Label: value" line each, for the row's tooltip.
  std::string Details() const;
  // Takes every field that other knows; keeps the rest.
  void Merge(const DeviceIdentity& other);
  bool operator==(const DeviceIdentity&) const = default;
};
