#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/Ipv6Address.h"
#include "base/MacAddress.h"

// An ICMPv6 echo to every node on the link (ff02::1), as whole Ethernet
// frames for a packet socket: built and read over plain bytes. Every host
// with IPv6 answers from its link-local address, whatever its IPv4 subnet and
// whether or not this computer has an IPv4 address at all.
class Icmpv6Echo {
 public:
  static constexpr std::size_t kEthernetHeader = 14;
  static constexpr std::size_t kIpv6Header = 40;
  static constexpr std::size_t kEchoHeader = 8;

  // Ethernet to 33:33:00:00:00:01, IPv6 from linkLocal to ff02::1 with hop
  // limit 255, and an echo request with identifier, sequence and a short
  // payload, its checksum over the pseudo-header.
  static std::vector<std::uint8_t> BuildAllNodesRequest(const MacAddress& source, const Ipv6Address& linkLocal,
                                                        std::uint16_t identifier, std::uint16_t sequence);

  struct Reply {
    MacAddress mac;      // the frame's Ethernet source: the machine that answered
    Ipv6Address source;  // the address it answered from
  };
  // The answer a frame carries, or nothing for anything that is not an echo
  // reply (type 129, code 0) to identifier, sent to ours by one other machine:
  // short or truncated frames, other EtherTypes, IPv6 versions or next
  // headers (extension headers included), a payload length past the frame or
  // too short for an echo, a wrong checksum, a source that is zero, a group
  // address or ours, and an IPv6 source that is unspecified, loopback or
  // multicast. Bytes past the IPv6 payload length are padding.
  static std::optional<Reply> ParseReply(std::span<const std::uint8_t> frame, const MacAddress& ours,
                                         std::uint16_t identifier);

  // The ICMPv6 checksum of message (its checksum field read as zero) from
  // source to destination: the one's complement sum over the pseudo-header
  // of RFC 8200 and the message.
  static std::uint16_t Checksum(const Ipv6Address& source, const Ipv6Address& destination,
                                std::span<const std::uint8_t> message);
};
