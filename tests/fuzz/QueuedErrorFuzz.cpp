// A message off a socket's error queue: the packet an ICMP error quoted comes
// from whoever sent the error; the ancillary data is the kernel's, walked as
// if it could be anything.
#include <cstdint>

#include "FuzzInput.h"
#include "net/QueuedError.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  const std::size_t controlSize = input.Short() % 1024;
  const auto control = input.Take(controlSize);
  const QueuedError error = QueuedError::Read(input.Rest(), control);
  if (error.payload.size() > 576) __builtin_trap();
  return 0;
}
