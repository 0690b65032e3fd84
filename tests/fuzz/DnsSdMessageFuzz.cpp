// A multicast DNS response: whoever on the cable answers our queries.
#include <cstdint>

#include "FuzzInput.h"
#include "discovery/DnsSdMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  const auto records = DnsSdMessage::Parse(input.Rest());
  if (!records) return 0;
  if (records->size() > DnsSdMessage::kMaxRecords) __builtin_trap();
  for (const DnsSdMessage::Record& r : *records) {
    // A name is at most 255 bytes on the wire; dotted, it can never be longer.
    if (r.name.empty() || r.name.size() > 255 || r.target.size() > 255) __builtin_trap();
    if (r.texts.size() > DnsSdMessage::kMaxTexts) __builtin_trap();
    for (const auto& text : r.texts) {
      if (text.empty() || text.size() > 255) __builtin_trap();
    }
  }
  return 0;
}
