#include "base/UntrustedText.h"

#include <cstdint>
#include <cstdio>

namespace {
// The code point of the valid UTF-8 sequence at `at` and its length; a byte
// that starts no valid sequence (a stray continuation, an overlong form, a
// surrogate, beyond U+10FFFF, cut short) is one Latin-1 character.
char32_t Next(std::string_view s, std::size_t at, std::size_t& length) {
  const auto byte = [&](std::size_t i) { return at + i < s.size() ? static_cast<unsigned char>(s[at + i]) : 0; };
  const auto in = [](unsigned char c, unsigned char low, unsigned char high) { return c >= low && c <= high; };
  const unsigned char b0 = byte(0);
  length = 1;
  if (b0 < 0x80) return b0;
  const unsigned char b1 = byte(1), b2 = byte(2), b3 = byte(3);
  if (in(b0, 0xC2, 0xDF) && in(b1, 0x80, 0xBF)) {
    length = 2;
    return char32_t(b0 & 0x1F) << 6 | (b1 & 0x3F);
  }
  // The second byte's range is what rules out overlongs, surrogates and
  // code points past U+10FFFF.
  const bool three = (b0 == 0xE0 && in(b1, 0xA0, 0xBF)) || (in(b0, 0xE1, 0xEC) && in(b1, 0x80, 0xBF)) ||
                     (b0 == 0xED && in(b1, 0x80, 0x9F)) || (in(b0, 0xEE, 0xEF) && in(b1, 0x80, 0xBF));
  if (three && in(b2, 0x80, 0xBF)) {
    length = 3;
    return char32_t(b0 & 0x0F) << 12 | char32_t(b1 & 0x3F) << 6 | (b2 & 0x3F);
  }
  const bool four = (b0 == 0xF0 && in(b1, 0x90, 0xBF)) || (in(b0, 0xF1, 0xF3) && in(b1, 0x80, 0xBF)) ||
                    (b0 == 0xF4 && in(b1, 0x80, 0x8F));
  if (four && in(b2, 0x80, 0xBF) && in(b3, 0x80, 0xBF)) {
    length = 4;
    return char32_t(b0 & 0x07) << 18 | char32_t(b1 & 0x3F) << 12 | char32_t(b2 & 0x3F) << 6 | (b3 & 0x3F);
  }
  return b0;
}

bool IsSpace(char32_t c) {
  return c == ' ' || (c >= '\t' && c <= '\r') || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Characters that show nothing themselves but can reorder, hide or smuggle
// text: controls, bidirectional marks, embeddings, overrides and isolates, and
// the invisible format characters (soft hyphen, zero width space, word joiner
// and invisible operators, byte order mark, interlinear annotation, tags).
// The zero width joiner and non-joiner stay: scripts and emoji need them.
bool IsDropped(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || c == 0x61C || c == 0x180E || c == 0x200B || c == 0x200E ||
         c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF ||
         (c >= 0xFFF9 && c <= 0xFFFB) || c == 0xFFFE || c == 0xFFFF || (c >= 0xE0000 && c <= 0xE007F);
}

}  // namespace

std::string UntrustedText::Escaped(std::string_view bytes, std::size_t maxBytes) {
  std::string out;
  for (unsigned char c : bytes.substr(0, maxBytes)) {
    if (c < 0x20 || c >= 0x7f || c == '\\') {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  if (bytes.size() > maxBytes) out += "...";
  return out;
}

std::string UntrustedText::Clean(std::string_view bytes, std::size_t maxChars) {
  std::string out;
  std::size_t kept = 0;
  bool space = false;  // a white space run is pending between kept characters
  for (std::size_t at = 0, length = 0; at < bytes.size() && kept < maxChars; at += length) {
    const char32_t c = Next(bytes, at, length);
    if (IsSpace(c)) {
      space = kept > 0;
      continue;
    }
    if (IsDropped(c)) continue;
    if (space) {
      // A space with no room left for a character after it would only be trimmed.
      if (kept + 2 > maxChars) break;
      out += ' ';
      ++kept;
      space = false;
    }
    AppendUtf8(out, c);
    ++kept;
  }
  return out;
}

void UntrustedText::AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}
