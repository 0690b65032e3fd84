/*
 * Checks HtmlTitle, which is fed a page in pieces and pulls out the text of its first title
 * element. It decodes character references, turns stray Latin-1 bytes into UTF-8, drops control
 * and direction characters and collapses runs of whitespace. Feed returns whether more input is
 * wanted, Complete tells whether the title has ended or been cut at its byte bound, and Title
 * gives the text found so far.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/UntrustedText.h"
#include "discovery/HtmlTitle.h"

namespace {
// Feeds the whole page as one piece and returns the title found, which is empty when there is
// none.
std::string TitleOf(const std::string& page) {
  HtmlTitle t;
  t.Feed(page);
  return t.Title();
}

TEST(HtmlTitle, FindsTheTitleAndDecodesItsReferences) {
  struct Case {
    const char* name;
    std::string page;
    std::string title;
  };
  const Case cases[] = {
      {"plain", "<html><head><title>Lab device nvr</title></head>", "Lab device nvr"},
      {"upper case tags", "<HTML><HEAD><TITLE>Login</TITLE>", "Login"},
      {"mixed case, spaces", "<Title >Web  Service\n</tItLe >", "Web Service"},
      {"attributes", "<title id=\"t\" data-x='a>b' lang=en>Camera</title>", "Camera"},
      {"not a title tag", "<titles>no</titles><title-bar>no</title-bar><title>yes</title>", "yes"},
      {"only the first", "<title>one</title><title>two</title>", "one"},
      {"the first anywhere", std::string(100000, 'x') + "<p><title>late</title>", "late"},
      {"no title", "<html><body>Hello</body></html>", ""},
      {"empty title", "<title></title>", ""},
      {"named", "<title>A &amp; B &lt;x&gt; &quot;q&quot; &apos;s&apos;&nbsp;!</title>", "A & B <x> \"q\" 's' !"},
      {"Latin-1 names", "<title>&Uuml;ber&szlig; caf&eacute; &copy;</title>",
       "\xC3\x9C"
       "ber\xC3\x9F caf\xC3\xA9 \xC2\xA9"},
      {"numeric", "<title>&#65;&#x42;&#X43;&#0067;&#x20AC;</title>", "ABCC\xE2\x82\xAC"},
      {"Windows-1252 numbers", "<title>a&#150;b</title>",
       "a\xE2\x80\x93"
       "b"},
      {"NUL, surrogate, too large", "<title>a&#0;b&#xD800;c&#x110000;d&#99999999999999999999;e</title>",
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"
       "c\xEF\xBF\xBD"
       "d\xEF\xBF\xBD"
       "e"},
      {"not references", "<title>&bogus; &amp &#; &#x; &#12a; AT&T</title>", "&bogus; &amp &#; &#x; &#12a; AT&T"},
      {"a reference to a control", "<title>a&#27;[31mb&#x202E;c</title>", "a[31mbc"},
      {"ISO-8859-1 bytes", "<title>Kamera M\xFCnchen</title>", "Kamera M\xC3\xBCnchen"},
      {"a tag inside", "<title>a <b>c</title>", "a <b>c"},
      {"open at the end", "<title>cut sh", "cut sh"},
      {"open at the end on a <", "<title>cut </ti", "cut </ti"},
      {"open tag at the end", "<title lang=en", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UntrustedText::Escaped(TitleOf(c.page)), UntrustedText::Escaped(c.title)) << c.name;
  }
}

TEST(HtmlTitle, ATitleSplitAtAnyByteIsFoundWhole) {
  const std::string page = "<html><head><TITLE class=\"x\">Gate &amp; Yard \xC3\xA9</Title></head><body>b</body>";
  // Every cut from 0 to the full length, including empty pieces at either end, must give the same
  // decoded title and a complete read. So no tag, reference or UTF-8 state may be lost between
  // Feed calls.
  for (std::size_t cut = 0; cut <= page.size(); ++cut) {
    HtmlTitle t;
    t.Feed(page.substr(0, cut));
    t.Feed(page.substr(cut));
    EXPECT_EQ(t.Title(), "Gate & Yard \xC3\xA9") << cut;
    EXPECT_TRUE(t.Complete()) << cut;
  }
  HtmlTitle byteByByte;
  for (char c : page) byteByByte.Feed(std::string(1, c));
  EXPECT_EQ(byteByByte.Title(), "Gate & Yard \xC3\xA9");
}

TEST(HtmlTitle, SaysWhenItNeedsNoMore) {
  HtmlTitle t;
  // Feed returns true while the title is still open and false once its closing tag is seen. Later
  // input, even another title, changes nothing.
  EXPECT_TRUE(t.Feed("<html><title>Ca"));
  EXPECT_FALSE(t.Complete());
  EXPECT_FALSE(t.Feed("m</title><body>"));
  EXPECT_FALSE(t.Feed("<title>other</title>"));
  EXPECT_EQ(t.Title(), "Cam");
}

TEST(HtmlTitle, AnEndlessTitleIsCutAndEndsTheReading) {
  HtmlTitle t;
  EXPECT_TRUE(t.Feed("<title>"));
  std::size_t fed = 0;
  const std::string chunk(4096, 'a');
  while (t.Feed(chunk) && fed < 100 * chunk.size()) fed += chunk.size();
  EXPECT_TRUE(t.Complete());
  EXPECT_LE(fed, HtmlTitle::kMaxTitleBytes);
  // The text kept is cut again, to UntrustedText::kMaxChars characters.
  EXPECT_EQ(t.Title(), std::string(UntrustedText::kMaxChars, 'a'));

  // Cut in the middle of a character or a reference, neither leaves a piece
  // of itself behind.
  for (const std::string tail : {"\xE2\x82\xAC", "&amp;", "&#x20AC;"}) {
    for (std::size_t cut = 1; cut < tail.size(); ++cut) {
      // The title text is "x", then spaces, then the tail, sized so the byte bound falls after cut
      // bytes of the tail. With "&amp;" and cut 2, the bound ends on "&a": the partial reference
      // is dropped, the spaces are trimmed, and only "x" is left.
      const std::string spaces(HtmlTitle::kMaxTitleBytes - 1 - cut, ' ');
      HtmlTitle s;
      s.Feed("<title>x" + spaces + tail + "rest</title>");
      EXPECT_EQ(s.Title(), "x") << tail << " cut after " << cut;
    }
  }
}
}  // namespace
