/*
 * Extracts a page's title with a byte-by-byte state machine, so a split between pieces can fall
 * anywhere. Feed moves from Text to TagName, which matches "title" after '<' case-insensitively.
 * It then moves through Tag, which skips attributes and honours quotes, into Title. There, bytes
 * collect in held_ while a possible "</title" waits in pending_. Title trims a cut title with
 * WholeLength, decodes references with Reference and cleans the result.
 */
#include "discovery/HtmlTitle.h"

#include <array>
#include <cstdint>
#include <string_view>

#include "base/UntrustedText.h"

namespace {
constexpr std::string_view kOpen = "title";
constexpr std::string_view kClose = "</title";
// The longest reference read, with its '&' and ';': room for leading zeros.
constexpr std::size_t kMaxReference = 32;

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool IsTagSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

struct Named {
  std::string_view name;
  char32_t c;
};
// Named references are matched exactly and case-sensitively, so "Auml" and "auml" are separate
// entries. A name not listed leaves its '&' as written.
constexpr Named kNamed[] = {
    {"amp", '&'},      {"lt", '<'},       {"gt", '>'},       {"quot", '"'},      {"apos", '\''},   {"nbsp", 0xA0},
    {"copy", 0xA9},    {"reg", 0xAE},     {"deg", 0xB0},     {"middot", 0xB7},   {"laquo", 0xAB},  {"raquo", 0xBB},
    {"Auml", 0xC4},    {"Ouml", 0xD6},    {"Uuml", 0xDC},    {"auml", 0xE4},     {"ouml", 0xF6},   {"uuml", 0xFC},
    {"szlig", 0xDF},   {"aacute", 0xE1},  {"agrave", 0xE0},  {"acirc", 0xE2},    {"eacute", 0xE9}, {"egrave", 0xE8},
    {"ecirc", 0xEA},   {"iacute", 0xED},  {"oacute", 0xF3},  {"uacute", 0xFA},   {"ccedil", 0xE7}, {"ntilde", 0xF1},
    {"aring", 0xE5},   {"Aring", 0xC5},   {"oslash", 0xF8},  {"Oslash", 0xD8},   {"aelig", 0xE6},  {"AElig", 0xC6},
    {"ndash", 0x2013}, {"mdash", 0x2014}, {"trade", 0x2122}, {"hellip", 0x2026},
};

// What a browser makes of &#128; to &#159;: the Windows-1252 characters that
// pages written in it meant (0 where it has none).
constexpr std::array<char16_t, 32> kWindows1252 = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                                   0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                                   0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                                   0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

bool IsDigit(char c, bool hex) {
  return (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
}

// The character a numeric reference's digits name; U+FFFD for zero, a
// surrogate or a number past U+10FFFF, however many digits it has.
char32_t Numeric(std::string_view digits, bool hex) {
  // The value is checked after every digit, so it is at most 0x10FFFF before the next multiply and
  // cannot wrap in 32 bits. Leading zeros keep it at zero. For example, hex digits "41" give 0x41.
  std::uint32_t value = 0;
  for (char d : digits) {
    const std::uint32_t v = d <= '9' ? d - '0' : (Lower(d) - 'a' + 10);
    value = value * (hex ? 16 : 10) + v;
    if (value > 0x10FFFF) return 0xFFFD;
  }
  if (value == 0 || (value >= 0xD800 && value <= 0xDFFF)) return 0xFFFD;
  // Values from 0x80 to 0x9F with a nonzero table entry take that entry; the others fall through
  // unchanged.
  if (value >= 0x80 && value <= 0x9F && kWindows1252[value - 0x80] != 0) return kWindows1252[value - 0x80];
  return value;
}

// The reference at text[0] == '&' decoded into out; its length, or 0 when it
// is none this side knows (the '&' then stays as written).
std::size_t Reference(std::string_view text, std::string& out) {
  // The ';' is searched for only within the first kMaxReference + 1 bytes, so a stray '&' costs a
  // bounded search. For example, "&amp;" gives end 4 and body "amp", and the function returns 5.
  const std::size_t end = text.substr(0, kMaxReference + 1).find(';');
  // end < 2 rejects "&;", whose body would be empty.
  if (end == std::string_view::npos || end < 2) return 0;
  const std::string_view body = text.substr(1, end - 1);
  if (body[0] == '#') {
    const bool hex = body.size() > 1 && (body[1] == 'x' || body[1] == 'X');
    const std::string_view digits = body.substr(hex ? 2 : 1);
    // A reference with no digits, such as "&#;" or "&#x;", is left as written, as is any reference
    // containing a non-digit.
    if (digits.empty()) return 0;
    for (char d : digits) {
      if (!IsDigit(d, hex)) return 0;
    }
    UntrustedText::AppendUtf8(out, Numeric(digits, hex));
    return end + 1;
  }
  for (const Named& n : kNamed) {
    if (n.name == body) {
      UntrustedText::AppendUtf8(out, n.c);
      return end + 1;
    }
  }
  return 0;
}

// The length of raw bytes cut at kMaxTitleBytes without a character or a
// reference cut short at their end.
std::size_t WholeLength(std::string_view raw) {
  std::size_t n = raw.size();
  // Looks back at most three bytes for the lead byte of the last character. If a two-byte lead is
  // the final byte, need is 2 but back is 1, so that byte is dropped. If its continuation byte
  // follows it, need equals back and nothing is cut.
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    const auto c = static_cast<unsigned char>(raw[n - back]);
    if ((c & 0xC0) == 0x80) continue;
    const std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (need > back) n -= back;
    break;
  }
  // An '&' within the last kMaxReference bytes with no ';' after it may be a reference split by
  // the cut, so the text is ended before that '&'.
  const std::size_t amp = raw.substr(0, n).rfind('&');
  if (amp != std::string_view::npos && n - amp <= kMaxReference &&
      raw.substr(amp, n - amp).find(';') == std::string_view::npos) {
    n = amp;
  }
  return n;
}
}  // namespace

bool HtmlTitle::Feed(std::string_view piece) {
  for (char c : piece) {
    // Once complete, the rest of this piece is ignored.
    if (complete_) break;
    switch (stage_) {
      case Stage::Text:
        if (c == '<') {
          stage_ = Stage::TagName;
          matched_ = 0;
        }
        break;
      case Stage::TagName:
        // While "title" is still being matched, a mismatch returns to Text. A '<' instead starts a
        // fresh tag name, so "<<title>" is still found.
        if (matched_ < kOpen.size()) {
          if (Lower(c) == kOpen[matched_]) {
            ++matched_;
          } else {
            stage_ = c == '<' ? Stage::TagName : Stage::Text;
            matched_ = 0;
          }
        } else if (c == '>') {
          stage_ = Stage::Title;
          matched_ = 0;
        } else if (IsTagSpace(c) || c == '/') {
          stage_ = Stage::Tag, quote_ = 0;
        } else {
          stage_ = c == '<' ? Stage::TagName : Stage::Text;  // <titles>, <title-bar>: another tag
          matched_ = 0;
        }
        break;
      case Stage::Tag:
        // Inside a quoted value, '>' does not end the tag.
        if (quote_) {
          if (c == quote_) quote_ = 0;
        } else if (c == '"' || c == '\'') {
          quote_ = c;
        } else if (c == '>') {
          stage_ = Stage::Title;
          matched_ = 0;
        }
        break;
      case Stage::Title:
        // Bytes that match "</title" so far are kept aside in pending_. No closing '>' is needed:
        // the title completes at the final 'e', and the close tag never reaches held_.
        if (Lower(c) == kClose[matched_]) {
          pending_ += c;
          if (++matched_ == kClose.size()) complete_ = true;
          break;
        }
        // A mismatch means the pending bytes were title text after all. A '<' that broke the match
        // may itself begin the close tag, so matching restarts at 1.
        held_ += pending_;
        pending_.clear();
        matched_ = 0;
        if (c == '<') {
          pending_ += c;
          matched_ = 1;
        } else {
          held_ += c;
        }
        // held_ can overshoot by the flushed pending bytes, so it is cut back to exactly
        // kMaxTitleBytes, and Feed stops.
        if (held_.size() >= kMaxTitleBytes) {
          held_.resize(kMaxTitleBytes);
          cut_ = complete_ = true;
        }
        break;
    }
  }
  return !complete_;
}

std::string HtmlTitle::Title() const {
  // No title tag was opened, so there is no title to return.
  if (stage_ != Stage::Title) return {};
  std::string raw = held_;
  if (cut_) {
    raw.resize(WholeLength(raw));
  } else if (!complete_) {
    raw += pending_;  // the page ended inside the title
  }
  std::string decoded;
  for (std::size_t at = 0; at < raw.size();) {
    if (raw[at] == '&') {
      // An unknown or malformed reference returns 0, and its '&' is then copied like any other
      // byte.
      if (const std::size_t used = Reference(std::string_view(raw).substr(at), decoded)) {
        at += used;
        continue;
      }
    }
    decoded += raw[at++];
  }
  return UntrustedText::Clean(decoded);
}
