// A UPnP device description: whatever a device's web server hands back for
// the LOCATION it named.
#include <cstdint>
#include <string>

#include "FuzzInput.h"
#include "discovery/UpnpDescription.h"

namespace {

// Whole UTF-8 characters only: a cut never leaves half of one.
bool WholeUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto lead = static_cast<unsigned char>(s[i]);
    const std::size_t length = lead < 0x80           ? 1
                               : (lead >> 5) == 0x6  ? 2
                               : (lead >> 4) == 0xE  ? 3
                               : (lead >> 3) == 0x1E ? 4
                                                     : 0;
    if (length == 0 || i + length > s.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  const std::string_view xml = input.RestText();
  if (const auto device = UpnpDescription::Parse(xml)) {
    for (const std::string* text :
         {&device->friendlyName, &device->manufacturer, &device->modelName, &device->modelNumber,
          &device->modelDescription, &device->serialNumber, &device->udn}) {
      if (text->size() > UpnpDescription::kMaxText || !WholeUtf8(*text)) __builtin_trap();
      if (!text->empty() && (IsXmlSpace(text->front()) || IsXmlSpace(text->back()))) __builtin_trap();
    }
  }
  // A document type in front refuses any document, before anything is expanded.
  if (UpnpDescription::Parse("<!DOCTYPE root>" + std::string(xml))) __builtin_trap();
  return 0;
}
