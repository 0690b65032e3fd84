// The cleaner every text from outside goes through before it is shown.
#include <cstdint>
#include <string>

#include "FuzzInput.h"
#include "base/UntrustedText.h"

namespace {
// Whether text is valid UTF-8 of at most max characters, none of them a control character.
bool Showable(const std::string& text, std::size_t max) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++chars) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc2 ? 2 : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return false;
    }
    if (lead < 0x20 || lead == 0x7f) return false;
    if (lead == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0) return false;  // C1
    i += length;
  }
  return chars <= max;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  const std::size_t max = input.Byte();
  const std::string_view bytes = input.RestText();
  const std::string clean = UntrustedText::Clean(bytes, max);
  if (!Showable(clean, max)) __builtin_trap();
  if (UntrustedText::Clean(clean, max) != clean) __builtin_trap();
  for (const char c : UntrustedText::Escaped(bytes, max)) {
    if (c < 0x20 || c > 0x7e) __builtin_trap();
  }
  return 0;
}
