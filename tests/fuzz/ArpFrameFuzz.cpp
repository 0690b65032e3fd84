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
  const std::span<const std::uint8_t> frame = input.Rest();
  const auto heard = ArpFrame::ParseHeard(frame);
  if (heard) {
    // What is overheard belongs to the one machine that sent the frame, which
    // is the sender it names, at the address it states or none.
    const MacAddress source(frame.subspan(6).first<MacAddress::kSize>());
    const MacAddress sender(frame.subspan(22).first<MacAddress::kSize>());
    if (heard->mac != source || heard->mac != sender || heard->mac.IsZero() || heard->mac.IsMulticast()) {
      __builtin_trap();
    }
    const Ipv4Address stated(frame[28], frame[29], frame[30], frame[31]);
    if (heard->address != stated && !heard->address.IsZero()) __builtin_trap();
  }
  const auto reply = ArpFrame::ParseReply(frame, kAsker);
  if (!reply) return 0;
  // An answer names one machine, never this one,
  if (reply->mac.IsZero() || reply->mac.IsMulticast() || reply->mac == kAsker.mac) __builtin_trap();
  // and is addressed to this one as it asks: a forger's reply to another is none.
  const MacAddress targetMac{frame[32], frame[33], frame[34], frame[35], frame[36], frame[37]};
  const Ipv4Address targetAddress(frame[38], frame[39], frame[40], frame[41]);
  if (targetMac != kAsker.mac || targetAddress != kAsker.SenderFor(reply->address)) __builtin_trap();
  return 0;
}
