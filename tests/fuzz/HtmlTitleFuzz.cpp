// A device's web page body, read in pieces, for its title.
#include <cstdint>

#include "FuzzInput.h"
#include "base/UntrustedText.h"
#include "discovery/HtmlTitle.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  const std::uint8_t piece = input.Byte();
  HtmlTitle title;
  for (std::string_view rest : input.RestPieces(piece)) {
    if (!title.Feed(rest)) break;
  }
  // What is shown is clean already: cleaning it again changes nothing.
  const std::string shown = title.Title();
  if (UntrustedText::Clean(shown) != shown) __builtin_trap();
  return 0;
}
