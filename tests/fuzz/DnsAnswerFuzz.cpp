// A DNS answer: the resolver's, or whoever answers port 53 on the site.
#include <cstdint>

#include "FuzzInput.h"
#include "net/DnsAnswer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  const auto message = input.Rest();
  DnsAnswer::FirstA(message);
  // A name is at most 255 bytes on the wire; dotted, it can never be longer.
  if (const auto name = DnsAnswer::FirstPtr(message); name && name->size() > 255) __builtin_trap();
  return 0;
}
