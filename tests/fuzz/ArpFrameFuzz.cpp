// An ARP frame off the adapter: anybody on the link can send any bytes.
#include <cstdint>

#include "FuzzInput.h"
#include "link/ArpFrame.h"
#include "link/LinkAdapter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const LinkAdapter kAsker = [] {
    LinkAdapter adapter;
    adapter.name = "eth0";
    adapter.index = 2;
    adapter.mac = MacAddress{0x02, 0x00, 0x5e, 0x10, 0x00, 0x01};
    adapter.up = true;
    adapter.networks = {{Ipv4Address(192, 168, 1, 10), 24}};
    return adapter;
  }();
  FuzzInput input(data, size);
  const auto reply = ArpFrame::ParseReply(input.Rest(), kAsker);
  // An answer names one machine, never this one, and was asked by us.
  if (reply && (reply->mac.IsZero() || reply->mac.IsMulticast() || reply->mac == kAsker.mac)) __builtin_trap();
  return 0;
}
