#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

// What a device can tell about itself, whichever way it was asked. The one
// table of fields: the Device column and its tooltip, the list files, the
// output of vantrel-scan and the lab's checks all read kDeviceFields, so a
// new field is one line here and one method that tells it.
enum class DeviceField : std::uint8_t {
  Name,      // ONVIF scope onvif://www.onvif.org/name/...
  Model,     // ONVIF scope onvif://www.onvif.org/hardware/...
  Location,  // ONVIF scope onvif://www.onvif.org/location/...
  Title,     // the web page's <title>, from port 80, else 443
  Server,    // the web server's Server header
  Dns,       // the reverse DNS (PTR) name
  Onvif,     // the WS-Discovery endpoint address (urn:uuid:...)
  Maker,     // UPnP manufacturer, DHCP vendor class
  Serial,    // UPnP serialNumber, a serial an mDNS TXT record or a USN gives
  Details,   // LLDP system description, UPnP modelDescription
  Ipv6,      // the link-local (or other) IPv6 address it was heard from
  Methods,   // which ways of discovery heard it, ", " between names
};

struct DeviceFieldInfo {
  DeviceField field;
  std::string_view key;    // the JSON member and CSV column of the list files
  std::string_view label;  // the tooltip's "Label: value" line
  bool saved;              // written to and read from the list files
};

// In the order the tooltip and the list files show them. The lab reads this
// table too (tools/): keep one entry a line in this form.
inline constexpr std::array<DeviceFieldInfo, 12> kDeviceFields{{
    {DeviceField::Name, "name", "Name", true},
    {DeviceField::Model, "model", "Model", true},
    {DeviceField::Location, "location", "Location", false},
    {DeviceField::Title, "title", "Page title", true},
    {DeviceField::Server, "server", "Web server", true},
    {DeviceField::Dns, "dns", "DNS name", true},
    {DeviceField::Onvif, "onvif", "ONVIF endpoint", true},
    {DeviceField::Maker, "manufacturer", "Maker", true},
    {DeviceField::Serial, "serial", "Serial number", true},
    {DeviceField::Details, "details", "Description", true},
    {DeviceField::Ipv6, "ipv6", "IPv6 address", true},
    {DeviceField::Methods, "methods", "Heard by", true},
}};
inline constexpr std::size_t kDeviceFieldCount = kDeviceFields.size();
