// A frame off the adapter while the IPv6 echo waits for answers: anybody on
// the link can send any bytes.
#include <algorithm>
#include <cstdint>

#include "FuzzInput.h"
#include "link/Icmpv6Echo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const MacAddress kOurs{0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
  constexpr std::uint16_t kIdentifier = 0x1234;
  FuzzInput input(data, size);
  const std::span<const std::uint8_t> frame = input.Rest();
  const auto reply = Icmpv6Echo::ParseReply(frame, kOurs, kIdentifier);
  if (!reply) return 0;
  // An answer names the one other machine that sent the frame, to us,
  const MacAddress destination(frame.first<MacAddress::kSize>());
  const MacAddress source(frame.subspan(6).first<MacAddress::kSize>());
  if (reply->mac != source || destination != kOurs || source == kOurs) __builtin_trap();
  if (reply->mac.IsZero() || reply->mac.IsMulticast()) __builtin_trap();
  // from the IPv6 source it wrote, which is one host's,
  if (!std::equal(reply->source.Bytes().begin(), reply->source.Bytes().end(), frame.begin() + 22)) __builtin_trap();
  if (reply->source.IsMulticast() || reply->source == Ipv6Address()) __builtin_trap();
  // and is an echo reply to our identifier.
  if (frame[54] != 129 || frame[55] != 0 || (frame[58] << 8 | frame[59]) != kIdentifier) __builtin_trap();
  return 0;
}
