// What a raw or datagram ICMP socket hands over: any host can send any packet.
#include <array>
#include <cstdint>

#include "FuzzInput.h"
#include "base/Ipv4Address.h"
#include "net/EchoRangeSweep.h"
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
  // A range sweep's reply, its sequence naming a place in the order.
  const std::array<Ipv4Address, 4> order = {Ipv4Address(10, 0, 0, 10), Ipv4Address(10, 0, 0, 11),
                                            Ipv4Address(10, 0, 0, 10), Ipv4Address(11, 0, 0, 10)};
  EchoRangeSweep::MatchReply(packet, (flags & 1) != 0, source, order, (flags >> 3) & 7, expected.id, expected.checkId);
  return 0;
}
