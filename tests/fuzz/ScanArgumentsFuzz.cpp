// vantrel-scan's command line, as a script or a person may write it.
#include <cstdint>

#include "FuzzInput.h"
#include "cli/ScanCommand.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  std::string error;
  if (!ScanCommand::Parse(input.RestTexts(64), error)) {
    for (const char c : error) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) __builtin_trap();
    }
  }
  return 0;
}
