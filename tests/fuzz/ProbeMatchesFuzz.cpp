// A WS-Discovery answer: any host on the link can send any datagram to our port.
#include <cstdint>
#include <string>

#include "FuzzInput.h"
#include "discovery/ProbeMatches.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  const std::string_view datagram = input.RestText();
  const auto matches = ProbeMatches::Parse(datagram, "urn:uuid:6c7b2d58-3f0a-4b39-9a51-7e0c1d2e3f40");
  if (matches && matches->size() > ProbeMatches::kMaxMatches) __builtin_trap();
  return 0;
}
