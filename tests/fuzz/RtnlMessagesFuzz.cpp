// Netlink answers about routes and neighbours, as the route socket delivers
// them: the kernel's, but read as untrusted bytes all the same.
#include <cstdint>

#include "FuzzInput.h"
#include "net/RtnlMessages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  const std::uint32_t sequence = input.Byte();
  const auto bytes = input.Rest();
  RtnlMessages::ParseRouteAnswer(bytes, sequence);
  if (const auto answer = RtnlMessages::ParseNeighbourAnswer(bytes, sequence); answer && answer->entry) {
    RtnlMessages::HasUsableAddress(*answer->entry);
  }
  for (const RtnlMessages::Neighbour& n : RtnlMessages::ParseNeighbours(bytes)) RtnlMessages::HasUsableAddress(n);
  return 0;
}
