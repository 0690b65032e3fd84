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
  bool complete_ = false;
  std::string held_;
};
