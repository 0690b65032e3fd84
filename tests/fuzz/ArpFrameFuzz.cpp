// An ARP frame off the adapter: anybody on the link can send any bytes.
#include <cstdint>

#include "FuzzInput.h"
#include "link/ArpFrame.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const MacAddress kOwn{0x02, 0x00, 0x5e, 0x10, 0x00, 0x01};
  FuzzInput input(data, size);
  const auto reply = ArpFrame::ParseReply(input.Rest(), kOwn);
  // An answer names one machine, and never this one.
  if (reply && (reply->mac.IsZero() || reply->mac.IsMulticast() || reply->mac == kOwn)) __builtin_trap();
  return 0;
}
