// vantrel-scan's command line, as a script or a person may write it, a range
// among it (Ipv4RangeList::Parse).
#include <cstdint>

#include "FuzzInput.h"
#include "base/Ipv4RangeList.h"
#include "cli/ScanCommand.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  std::string error;
  const auto options = ScanCommand::Parse(input.RestTexts(64), error);
  if (!options) {
    for (const char c : error) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) __builtin_trap();
    }
    return 0;
  }
  if (options->range) {
    // What the controller and the helper are handed reads back as the same list, within a /16.
    const auto again = Ipv4RangeList::Parse(options->range->Text(), error);
    if (!again || !(*again == *options->range) || options->range->Empty() ||
        options->range->Count() > Ipv4RangeList::kMaxAddresses)
      __builtin_trap();
  }
  return 0;
}
