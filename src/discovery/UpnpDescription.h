#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// A UPnP device description (the XML a device's SSDP LOCATION names): what
// its root device says of itself. Hostile until parsed: a document with a DTD
// (and so any entity declaration) or an entity beyond XML's own five is
// refused before anything of it is expanded, so is one larger than kMaxBytes
// or nested deeper than a description needs; each text is trimmed and cut to
// kMaxText bytes on a character boundary. Elements are matched by their local
// names, whatever namespace or prefix a device gives them. The texts are not
// cleaned: clean them (UntrustedText::Clean) before showing.
class UpnpDescription {
 public:
  static constexpr std::size_t kMaxBytes = 64 * 1024;
  static constexpr std::size_t kMaxText = 256;
  static constexpr int kMaxDepth = 32;

  struct Device {
    std::string friendlyName, manufacturer, modelName, modelNumber, modelDescription, serialNumber, udn;
  };

  // The root device of a description: <root><device>...; nullopt for a
  // document that is not one (another root, no device, malformed XML, a DTD,
  // too large or too deep).
  static std::optional<Device> Parse(std::string_view xml);
};
