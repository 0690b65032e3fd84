// A range of addresses as a person types it (the window, vantrel-scan) and as
// the capability helper reads it from its command line.
#include <cstdint>
#include <string>

#include "FuzzInput.h"
#include "base/Ipv4RangeList.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  std::string error;
  const auto list = Ipv4RangeList::Parse(input.RestText(), error);
  if (!list) {
    // The reason is shown on a terminal and in a message box: one line, nothing that moves the cursor.
    for (const char c : error) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) __builtin_trap();
    }
    return 0;
  }
  if (list->Count() == 0 || list->Count() > Ipv4RangeList::kMaxAddresses) __builtin_trap();
  // Spans in order, apart, each first <= last.
  const auto& spans = list->Spans();
  for (std::size_t i = 0; i < spans.size(); ++i) {
    if (spans[i].last < spans[i].first) __builtin_trap();
    if (i > 0 && std::uint64_t{spans[i - 1].last.HostOrder()} + 1 >= spans[i].first.HostOrder()) __builtin_trap();
  }
  // What the helper is given reads back as the same list.
  const std::string text = list->Text();
  std::string again;
  if (text.size() > Ipv4RangeList::kMaxTextBytes || Ipv4RangeList::Parse(text, again) != list) __builtin_trap();
  // The first and the last address find their places.
  const std::uint32_t last = list->Count() - 1;
  if (list->IndexOf(list->At(0)) != 0u || list->IndexOf(list->At(last)) != last) __builtin_trap();
  return 0;
}
