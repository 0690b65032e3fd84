/*
 * Checks UntrustedText. Clean turns arbitrary bytes into valid UTF-8 with controls, direction
 * marks and invisible characters removed, white space folded to single spaces and trimmed, and a
 * limit on code points. Escaped writes every byte outside printable ASCII as lower-case \xNN, and
 * cuts at a byte limit with a trailing "...".
 */
#include <gtest/gtest.h>

#include <string>

#include "base/UntrustedText.h"

namespace {
// Comparing through Escaped makes invisible or invalid bytes show as readable hex in a failure
// message.
std::string Hex(const std::string& s) { return UntrustedText::Escaped(s); }

// Only complete, valid UTF-8 sequences are kept as they are. Every other byte is read alone as a
// Latin-1 character and then filtered like any other. So 0x80 to 0x9F become C1 controls and are
// dropped, and 0xA0 becomes a no-break space that folds or is trimmed.
TEST(UntrustedTextClean, KeepsValidUtf8AndReadsEveryOtherByteAsLatin1) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"ascii", "Lab device nvr", "Lab device nvr"},
      {"two, three and four bytes", "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xB7",
       "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xB7"},
      {"an ISO-8859-1 page", "Caf\xE9 M\xFCller", "Caf\xC3\xA9 M\xC3\xBCller"},
      {"overlong slash",
       "a\xC0\xAF"
       "b",
       "a\xC3\x80\xC2\xAF"
       "b"},                                                         // each byte a Latin-1 character
      {"overlong three bytes", "\xE0\x80\xAF", "\xC3\xA0\xC2\xAF"},  // 80 is C1, dropped
      {"surrogate", "\xED\xA0\x80", "\xC3\xAD"},                     // A0 is a space, trimmed
      {"past U+10FFFF", "\xF4\x90\x80\x80x", "\xC3\xB4x"},           // ô, then 90 80 80 dropped
      {"F5 and above", "\xF5\xFF", "\xC3\xB5\xC3\xBF"},
      {"cut short at the end", "ok \xE2\x82", "ok \xC3\xA2"},  // â, then 82 dropped
      {"stray continuation", "\xBF", "\xC2\xBF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Hex(UntrustedText::Clean(c.in)), Hex(c.out)) << c.name;
  }
}

// Removal works character by character, so after ESC the rest of "\x1b[31m" stays as text. Between
// the interlinear annotation marks the text is kept. The zero width joiner stays, so a joined
// emoji survives. Tab, line ends and Unicode spaces become one space.
TEST(UntrustedTextClean, RemovesControlsBidiAndHidingCharactersAndFoldsWhiteSpace) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"C0", std::string("a\x01\x1b[31mb\0c", 10), "a[31mbc"},
      {"DEL",
       "a\x7f"
       "b",
       "ab"},
      {"C1 as UTF-8",
       "a\xC2\x85\xC2\x9B"
       "b",
       "ab"},
      {"C1 as Latin-1",
       "a\x85\x9b"
       "b",
       "ab"},
      {"tab, CR, LF, VT, FF",
       "a\tb\r\nc\x0b\x0c"
       "d",
       "a b c d"},
      {"LRM RLM ALM",
       "a\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C"
       "b",
       "ab"},
      {"embeddings and overrides",
       "a\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD\xE2\x80\xAE"
       "b",
       "ab"},
      {"isolates",
       "a\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9"
       "b",
       "ab"},
      {"RLO hides an extension",
       "invoice\xE2\x80\xAE"
       "fdp.exe",
       "invoicefdp.exe"},
      {"zero width space, word joiner, BOM, soft hyphen",
       "a\xE2\x80\x8B\xE2\x81\xA0\xEF\xBB\xBF\xC2\xAD"
       "b",
       "ab"},
      {"tags smuggle ASCII",
       "a\xF3\xA0\x81\x81\xF3\xA0\x81\xBF"
       "b",
       "ab"},
      {"interlinear annotation",
       "a\xEF\xBF\xB9hidden\xEF\xBF\xBB"
       "b",
       "ahiddenb"},
      {"joiners stay", "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9", "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9"},
      {"runs of every kind of space", "  a \xC2\xA0\t\xE2\x80\x83\xE3\x80\x80 b\xE2\x80\xA8  ", "a b"},
      {"a control between spaces", "a \x01 b", "a b"},
      {"only noise", "\x01 \xE2\x80\xAE\t\xC2\xA0", ""},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Hex(UntrustedText::Clean(c.in)), Hex(c.out)) << c.name;
  }
}

// The limit counts code points that remain after removal. A space left last at the cut is trimmed,
// so "ab cd" at 3 gives "ab".
TEST(UntrustedTextClean, KeepsAtMostMaxCharsCodePointsNeverHalfOfOne) {
  struct Case {
    std::string in;
    std::size_t max;
    std::string out;
  };
  const std::string e = "\xC3\xA9", euro = "\xE2\x82\xAC", camera = "\xF0\x9F\x93\xB7";
  const Case cases[] = {
      {"abcdef", 3, "abc"},
      {e + e + e + e, 3, e + e + e},
      {euro + camera + euro, 2, euro + camera},
      {camera + camera, 1, camera},
      {"ab cd", 3, "ab"},  // a space with nothing after it is no character
      {"ab cd", 4, "ab c"},
      {"a\xE2\x80\xAE"
       "bc",
       2, "ab"},  // removed characters do not count
      {"abc", 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Hex(UntrustedText::Clean(c.in, c.max)), Hex(c.out)) << Hex(c.in) << " max " << c.max;
  }
  EXPECT_EQ(UntrustedText::Clean(std::string(1000, 'x')), std::string(UntrustedText::kMaxChars, 'x'));
  std::string euros;
  for (int i = 0; i < 300; ++i) euros += euro;
  const std::string kept = UntrustedText::Clean(euros);
  // Three bytes per euro sign show that the default kMaxChars limit counts code points, not bytes.
  EXPECT_EQ(kept.size(), UntrustedText::kMaxChars * 3);
}

// The limit counts input bytes, and an escaped byte counts as one: "ab\x01\x02" at 3 keeps
// "ab\x01". "..." is added only when bytes are left out, so text exactly at the limit, or empty
// text, gets no mark. A backslash is escaped too.
TEST(UntrustedTextEscaped, WritesEveryUnprintableByteAsLowerCaseHexAndMarksACut) {
  struct Case {
    const char* name;
    std::string in;
    std::size_t max;
    std::string out;
  };
  const std::size_t all = std::string_view::npos;
  const Case cases[] = {
      {"plain", "plain", all, "plain"},
      {"NUL, line end, backslash, DEL, high byte", std::string("a\0b\n\\\x7f\xff", 7), all,
       "a\\x00b\\x0a\\x5c\\x7f\\xff"},
      {"a terminal escape", "hello\x1b[2J", all, "hello\\x1b[2J"},
      {"UTF-8 is bytes here", "\xc3\xa9th", all, "\\xc3\\xa9th"},
      {"cut", "abcdef", 3, "abc..."},
      {"exactly the limit", "abc", 3, "abc"},
      {"cut before an escaped byte", "ab\x01\x02", 3, "ab\\x01..."},
      {"nothing kept", "abc", 0, "..."},
      {"empty", "", 0, ""},
      {"forty bytes of a long argument", std::string(300, 'x'), 40, std::string(40, 'x') + "..."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UntrustedText::Escaped(c.in, c.max), c.out) << c.name;
  }
}

}  // namespace
