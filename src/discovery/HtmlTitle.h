#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Finds the <title> of a web page fed in pieces as they arrive from the
// device, so a title split across reads is found whole. Keeps at most
// kMaxTitleBytes of it; never holds more than that and a few bytes of the
// piece before, however long the page.
class HtmlTitle {
 public:
  static constexpr std::size_t kMaxTitleBytes = 1024;

  // The next piece of the page's body. False once the title is complete and
  // nothing more needs to be read.
  bool Feed(std::string_view piece);
  bool Complete() const { return complete_; }
  // The title with its character references decoded, cleaned for showing
  // (UntrustedText::Clean); empty when the page has none (yet). A title still
  // open when the page ended is taken as far as it went.
  std::string Title() const;

 private:
  enum class Stage { Text, TagName, Tag, Title };

  bool complete_ = false;
  bool cut_ = false;  // the title reached kMaxTitleBytes
  Stage stage_ = Stage::Text;
  std::size_t matched_ = 0;  // of "title" after '<', or of "</title" in the title
  char quote_ = 0;           // inside a quoted attribute value of the title tag
  std::string held_;         // the title's raw bytes
  std::string pending_;      // what may be the start of "</title"
};
