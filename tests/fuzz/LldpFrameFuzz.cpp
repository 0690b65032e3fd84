// An LLDP frame off the adapter: anybody on the link can send any bytes.
#include <cstdint>

#include "FuzzInput.h"
#include "base/Ipv4Address.h"
#include "link/LldpFrame.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  const std::span<const std::uint8_t> frame = input.Rest();
  const auto heard = LldpFrame::Parse(frame);
  if (!heard) return 0;
  // What is heard belongs to the one machine that sent the frame,
  const MacAddress source(frame.subspan(6).first<MacAddress::kSize>());
  if (heard->mac != source || heard->mac.IsZero() || heard->mac.IsMulticast()) __builtin_trap();
  // its texts are cut,
  if (heard->systemName.size() > LldpFrame::kMaxText || heard->systemDescription.size() > LldpFrame::kMaxText) {
    __builtin_trap();
  }
  // and its address is none or one a host can hold.
  const Ipv4Address address = Ipv4Address::FromHostOrder(heard->managementAddress);
  if (!address.IsZero() && (address.Octet(0) == 0 || address.Octet(0) == 127 || address.Octet(0) >= 224)) {
    __builtin_trap();
  }
  return 0;
}
