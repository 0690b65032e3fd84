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
  // Every byte outside printable ASCII (and the backslash) as \xnn (lower
  // case hex), so that an argument, a path or another program's line echoed
  // on a terminal or in a message can neither move the cursor nor set
  // colours. Past maxBytes bytes of input the rest is left out and "..."
  // marks the cut.
  static std::string Escaped(std::string_view bytes, std::size_t maxBytes = std::string_view::npos);
  // Appends code point c (at most U+10FFFF) to out as UTF-8.
  static void AppendUtf8(std::string& out, char32_t c);
};
