// A device's whole web answer, head then body, read in pieces as
// HttpIdentityFetch reads it off the socket.
#include <cstdint>
#include <string>

#include "FuzzInput.h"
#include "base/UntrustedText.h"
#include "discovery/HttpAnswer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  const std::uint8_t piece = input.Byte();
  const std::size_t maxBody = input.Short();
  HttpAnswer answer(maxBody);
  HttpAnswer::Step step = HttpAnswer::Step::More;
  for (std::string_view rest : input.RestPieces(piece)) {
    step = answer.Feed(rest);
    if (step != HttpAnswer::Step::More) break;
  }
  if (step == HttpAnswer::Step::Redirect && !answer.Title().empty()) __builtin_trap();
  const std::string title = answer.Title(), server = answer.Server();
  if (UntrustedText::Clean(title) != title || UntrustedText::Clean(server) != server) __builtin_trap();
  return 0;
}
