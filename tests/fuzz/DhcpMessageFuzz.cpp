// A DHCP client's frame overheard on the adapter: anybody on the link can
// send any bytes.
#include <cstdint>

#include "FuzzInput.h"
#include "base/Ipv4Address.h"
#include "link/DhcpClientMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  const std::span<const std::uint8_t> frame = input.Rest();
  const auto heard = DhcpClientMessage::Parse(frame);
  if (!heard) return 0;
  // What is heard belongs to the machine that sent the frame, which is also
  // the client the message speaks for,
  const MacAddress source(frame.subspan(6).first<MacAddress::kSize>());
  const std::size_t chaddr = 14 + std::size_t{frame[14] & 0x0Fu} * 4 + 8 + 28;
  const MacAddress client(frame.subspan(chaddr).first<MacAddress::kSize>());
  if (heard->mac != source || heard->mac != client) __builtin_trap();
  if (heard->mac.IsZero() || heard->mac.IsMulticast()) __builtin_trap();
  // its texts are cut,
  if (heard->hostName.size() > DhcpClientMessage::kMaxText || heard->vendorClass.size() > DhcpClientMessage::kMaxText) {
    __builtin_trap();
  }
  // and its address is none or one a host can hold.
  const Ipv4Address address = Ipv4Address::FromHostOrder(heard->address);
  if (!address.IsZero() && (address.Octet(0) == 0 || address.Octet(0) == 127 || address.Octet(0) >= 224)) {
    __builtin_trap();
  }
  return 0;
}
