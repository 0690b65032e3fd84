// What a raw or datagram ICMP socket hands over: any host can send any packet.
#include <cstdint>

#include "FuzzInput.h"
#include "net/IcmpEcho.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  const std::uint8_t flags = input.Byte();
  IcmpEcho::Expectation expected;
  expected.target = 0x0a00000a;  // 10.0.0.10, network order on little-endian hosts alike
  expected.id = 0x1234;
  expected.sequence = input.Short();
  expected.checkId = (flags & 2) != 0;
  const std::uint32_t source = (flags & 4) ? expected.target : 0x0b00000a;
  const auto packet = input.Rest();
  IcmpEcho::Classify(packet, (flags & 1) != 0, source, expected);
  IcmpEcho::IsOurEcho(packet, expected);
  return 0;
}
