// The ARP helper's command line: it holds a capability, and anyone who can run
// it chooses its arguments.
#include <cstdint>

#include "FuzzInput.h"
#include "link/ArpHelperProtocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  std::string error;
  const auto arguments = ArpHelperProtocol::Parse(input.RestTexts(64), error);
  if (!arguments) {
    // The reason is shown on a terminal: one line, nothing that moves the cursor.
    for (const char c : error) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) __builtin_trap();
    }
    return 0;
  }
  // What the client builds is what the helper reads.
  std::string again;
  if (ArpHelperProtocol::Parse(ArpHelperProtocol::Build(*arguments), again) != arguments) __builtin_trap();
  return 0;
}
