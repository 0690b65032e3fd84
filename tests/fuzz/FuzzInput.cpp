/*
 * Serves a fuzz input from its front, consuming bytes as it goes, so each call sees only what
 * earlier calls left. Byte and Short read small choices; Take and Rest hand back subspans, and the
 * other Rest forms give the remainder as text, NUL-split strings or fixed-size pieces.
 */
#include "FuzzInput.h"

#include <algorithm>

std::uint8_t FuzzInput::Byte() {
  if (bytes_.empty()) return 0;
  const std::uint8_t b = bytes_.front();
  bytes_ = bytes_.subspan(1);
  return b;
}

std::uint16_t FuzzInput::Short() {
  const std::uint16_t high = Byte();
  // The first byte read is the high one: bytes 0x12, 0x34 give 0x1234.
  return static_cast<std::uint16_t>(high << 8 | Byte());
}

std::span<const std::uint8_t> FuzzInput::Take(std::size_t count) {
  const std::span<const std::uint8_t> taken = bytes_.first(std::min(count, bytes_.size()));
  bytes_ = bytes_.subspan(taken.size());
  return taken;
}

std::span<const std::uint8_t> FuzzInput::Rest() { return Take(bytes_.size()); }

std::string_view FuzzInput::RestText() {
  const std::span<const std::uint8_t> rest = Rest();
  return {reinterpret_cast<const char*>(rest.data()), rest.size()};
}

std::vector<std::string> FuzzInput::RestTexts(std::size_t max) {
  std::vector<std::string> texts;
  std::string_view rest = RestText();
  while (!rest.empty() && texts.size() < max) {
    const std::size_t end = rest.find('\0');
    texts.emplace_back(rest.substr(0, end));
    // A missing or trailing NUL empties rest, so no empty last text is added.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  return texts;
}

std::vector<std::string_view> FuzzInput::RestPieces(std::size_t size) {
  std::vector<std::string_view> pieces;
  std::string_view rest = RestText();
  // A size of 0 gives one piece of everything; e.g. 10 bytes give a single piece of 10.
  if (size == 0) size = std::max<std::size_t>(rest.size(), 1);
  while (!rest.empty()) {
    pieces.push_back(rest.substr(0, size));
    rest.remove_prefix(pieces.back().size());
  }
  return pieces;
}
