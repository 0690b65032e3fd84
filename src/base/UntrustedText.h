#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Text that came from outside (a device, a file, the command line), made safe
// to show. Neither function trusts its input to be valid UTF-8.
class UntrustedText {
 public:
  // At most this many characters of what a device says are kept.
  static constexpr std::size_t kMaxChars = 128;

  // What a device sent, as UTF-8 fit to show as plain text: bytes that are not
  // valid UTF-8 are read as Latin-1; control characters (C0, DEL, C1),
  // bidirectional marks, embeddings, overrides and isolates, and invisible
  // format characters that can hide text (soft hyphen, zero width space, word
  // joiner, byte order mark, tags) are removed; white space runs (tab, line
  // ends, no-break and other Unicode spaces) become one space, trimmed at both
  // ends; at most maxChars characters, never cutting one in half. Reading
  // stops once maxChars are kept.
  static std::string Clean(std::string_view bytes, std::size_t maxChars = kMaxChars);
  // Every byte outside printable ASCII (and the backslash) as \xNN, so that an
  // argument or a path echoed on a terminal can neither move the cursor nor
  // set colours.
  static std::string Escaped(std::string_view bytes);
  // Appends code point c (at most U+10FFFF) to out as UTF-8.
  static void AppendUtf8(std::string& out, char32_t c);
};
