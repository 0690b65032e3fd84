#include "net/HttpHead.h"

// Feed consumes nothing and reports State::Bad for any input, and SameDevice answers false for
// every device.
HttpHead::State HttpHead::Feed(std::string_view, std::size_t& consumed) {
  consumed = 0;
  return State::Bad;
}

bool HttpHead::SameDevice(const std::string&, const std::string&, const std::string&, int, std::string&, int&,
                          std::string&) {
  return false;
}
