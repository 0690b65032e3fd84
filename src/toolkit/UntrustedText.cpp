/*
 * Renders raw bytes as printable ASCII text: Escaped keeps printable characters and writes every
 * other byte as a hex escape.
 */
#include "toolkit/UntrustedText.h"

#include <cstdint>
#include <cstdio>

std::string UntrustedText::Escaped(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    // A backslash is escaped too, so a literal \x41 in the input cannot pass for an escape.
    if (c < 0x20 || c >= 0x7f || c == '\\') {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string UntrustedText::Clean(std::string_view bytes, std::size_t maxChars) {
  // Placeholder until the cleaning lands: printable ASCII only.
  std::string out;
  for (unsigned char c : bytes) {
    if (out.size() >= maxChars) break;
    if (c >= 0x20 && c < 0x7f) out += static_cast<char>(c);
  }
  return out;
}
