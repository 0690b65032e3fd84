#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// One fuzz input cut into what a target needs, the same way every time: a few
// bytes taken from the front to choose things (a flag, a length, where to cut
// a stream), the rest as the bytes under test. A used-up input reads as zeros,
// so every input is valid.
class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : bytes_(data, size) {}

  std::uint8_t Byte();
  std::uint16_t Short();
  std::span<const std::uint8_t> Take(std::size_t count);  // at most count bytes
  std::span<const std::uint8_t> Rest();
  std::string_view RestText();
  // The rest split at NUL bytes, as a command line arrives: at most max texts.
  std::vector<std::string> RestTexts(std::size_t max);
  // The rest as a stream read in pieces of 1..size bytes (0: one piece), as a
  // socket may hand it over: a parser fed in pieces must read what it reads whole.
  std::vector<std::string_view> RestPieces(std::size_t size);

 private:
  std::span<const std::uint8_t> bytes_;
};
