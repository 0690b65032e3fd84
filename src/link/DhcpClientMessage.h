#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/MacAddress.h"

// A DHCP client's message (DISCOVER, REQUEST, INFORM, ...) as a packet
// socket on the cable overhears it: the device looking for an address tells
// its MAC and often its host name and vendor class, whatever subnet this
// computer is on. Read over plain bytes, a whole Ethernet frame.
class DhcpClientMessage {
 public:
  // Texts are the device's bytes, cut to this many: the consumer cleans them.
  static constexpr std::size_t kMaxText = 64;

  struct Heard {
    MacAddress mac;             // the frame's Ethernet source, which is also the client's chaddr
    std::uint32_t address = 0;  // host order: the requested address (option 50), else ciaddr; 0 for none
    std::string hostName;       // option 12
    std::string vendorClass;    // option 60
  };
  // What a frame tells, or nothing for anything that is not a well-formed
  // BOOTREQUEST from a client to a server (UDP 68 to 67) in one unfragmented
  // IPv4 packet, sent by the client itself: short or truncated frames, IPv4
  // header lengths, total lengths or UDP lengths that lie, a wrong IPv4
  // header checksum, fragments, other protocols, ports or BOOTP operations,
  // hardware types other than Ethernet, no magic cookie, an option running
  // past the message or no end option, a requested address that is not four
  // bytes or a message type that is not one, a source MAC that is zero or a group address, and a chaddr other
  // than the Ethernet source (a relay, or a forger speaking for another).
  // Options in sname and file (option overload) are not read. An address no
  // host can hold (loopback, multicast, broadcast...) reads as 0, and so does
  // a DECLINE's: it names the address another machine was found holding.
  static std::optional<Heard> Parse(std::span<const std::uint8_t> frame);
};
