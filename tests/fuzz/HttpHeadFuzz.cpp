// The head of a device's web answer, read in pieces as the socket hands them
// over, and where its Location leads.
#include <cstdint>
#include <string>

#include "FuzzInput.h"
#include "discovery/HttpHead.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  const std::uint8_t piece = input.Byte();
  HttpHead head;
  for (std::string_view rest : input.RestPieces(piece)) {
    std::size_t consumed = 0;
    const HttpHead::State state = head.Feed(rest, consumed);
    if (consumed > rest.size()) __builtin_trap();
    if (state != HttpHead::State::More) break;
  }
  if (head.Location().size() > HttpHead::kMaxLocationBytes) __builtin_trap();
  std::string scheme, path;
  int port = 0;
  if (HttpHead::SameDevice(head.Location(), "192.0.2.10", "http", 80, scheme, port, path) &&
      (path.empty() || path.front() != '/' || path.size() > HttpHead::kMaxPathBytes || port <= 0 || port > 65535)) {
    __builtin_trap();
  }
  return 0;
}
