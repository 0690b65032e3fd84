#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/Ipv4Address.h"
#include "base/MacAddress.h"
#include "link/LinkAdapter.h"

// Ethernet ARP frames (RFC 826 over Ethernet II), built and read over plain
// bytes: no socket, no system call, so every rule can be tested with bytes.
class ArpFrame {
 public:
  // Ethernet header (14) and the ARP body for IPv4 over Ethernet (28). The
  // driver pads a frame to the Ethernet minimum on the wire.
  static constexpr std::size_t kFrameSize = 42;

  struct Reply {
    Ipv4Address address;  // the address the device answers for
    MacAddress mac;       // the device's hardware address
  };

  // A broadcast "who has target, tell sender" from own. sender 0.0.0.0 makes
  // it an ARP probe (RFC 5227), which a device answers whatever its subnet.
  // Returns the frame's size, or 0 when out is smaller than kFrameSize.
  static std::size_t BuildRequest(std::span<std::uint8_t> out, const MacAddress& own, Ipv4Address sender,
                                  Ipv4Address target);
  // The answer a frame carries, or nothing for anything that is not a
  // well-formed IPv4-over-Ethernet ARP reply from another machine to a
  // question asker asked: short or truncated frames, other EtherTypes,
  // requests, other hardware or protocol types or lengths, frames from the
  // asker (Ethernet source or sender hardware address), a sender hardware
  // address that is zero, broadcast or multicast, and a reply whose target
  // fields are not the asker's: its MAC as target hardware address, and as
  // target protocol address the sender address it asks the replying address
  // with (LinkAdapter::SenderFor: its own address on that network, or 0.0.0.0
  // for an ARP probe). A device answers the question it was asked, so a
  // reply addressed otherwise answered someone else, or nobody: a forger's
  // unsolicited flood.
  static std::optional<Reply> ParseReply(std::span<const std::uint8_t> frame, const LinkAdapter& asker);

  struct Heard {
    Ipv4Address address;  // the sender's own address; 0.0.0.0 in an ARP probe
    MacAddress mac;       // the sender's hardware address, the frame's Ethernet source
  };
  // What any IPv4-over-Ethernet ARP request or reply (gratuitous ones and
  // probes included) tells about the machine that sent it, overheard on the
  // cable: or nothing for short frames, other EtherTypes, operations, hardware
  // or protocol types or lengths, a sender hardware address that is zero or a
  // group address, and one that differs from the Ethernet source (a proxy, or
  // a forger speaking for another). A sender address no host can hold
  // (loopback, multicast, broadcast...) reads as 0.0.0.0: the MAC alone is
  // still a device. Frames this computer sent are the caller's to leave out.
  static std::optional<Heard> ParseHeard(std::span<const std::uint8_t> frame);
};
