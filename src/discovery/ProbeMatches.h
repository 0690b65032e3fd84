#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// WS-Discovery as an ONVIF client speaks it: the Probe this side multicasts,
// and the ProbeMatches a device sends back by unicast. A datagram is hostile
// until parsed: one with a DTD (and so any entity declaration) is refused
// before anything of it is expanded, a datagram larger than kMaxDatagram is
// refused unread, and what is not understood is ignored.
class ProbeMatches {
 public:
  static constexpr std::size_t kMaxDatagram = 32 * 1024;
  static constexpr std::size_t kMaxMatches = 16;  // per datagram; more are ignored

  struct Match {
    std::string endpoint;             // EndpointReference/Address (urn:uuid:...)
    std::vector<std::string> xaddrs;  // the service addresses, as sent (at most a few)
    std::string types;                // d:Types, as sent
    // From the scopes onvif://www.onvif.org/name/..., /hardware/...,
    // /location/..., percent-decoded.
    std::string name, hardware, location;
  };

  // The Probe for ONVIF devices (dn:NetworkVideoTransmitter), with messageId
  // ("urn:uuid:...") as its MessageID.
  static std::string Probe(const std::string& messageId);
  // The matches of a ProbeMatches that answers messageId (its RelatesTo);
  // nullopt for anything else: malformed XML, a DTD, another action or
  // message, a datagram too large. Every text is cleaned
  // (UntrustedText::Clean) but endpoint and xaddrs, which are bounded only.
  static std::optional<std::vector<Match>> Parse(std::string_view datagram, const std::string& messageId);
  // The first IPv4 address a match's XAddrs give as their host
  // ("http://192.168.0.90:8080/onvif/device_service"), dotted; empty for
  // none. What a device states for itself: never proof of another's address.
  static std::string FirstIpv4(const Match& match);
};
