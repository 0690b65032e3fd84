// The browser-emulation settings file: system-wide, but anything may have
// been written there (by hand, by another tool, half-written by a crash).
#include <cstdint>
#include <string>

#include "FuzzInput.h"
#include "toolkit/IniText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string kSection = "FEATURE_BROWSER_EMULATION";
  static const std::string kKey = "vantrel";
  FuzzInput input(data, size);
  const std::string_view file = input.RestText();
  IniText::Lookup(file, kSection, kKey);
  // A value written is the value read back, whatever the file held before.
  const std::string written = IniText::WithValue(file, kSection, kKey, "11001");
  if (IniText::Lookup(written, kSection, kKey) != "11001") __builtin_trap();
  return 0;
}
