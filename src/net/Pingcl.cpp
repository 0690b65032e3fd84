/*
 * Pings a host given either as numeric text or as a name resolved through MYDNS, and reads a
 * numeric target's MAC from the kernel's neighbour table. Each call clears lastError_ first and
 * leaves there the errno the call reports.
 */
#include "net/Pingcl.h"

#include "base/Ipv4Address.h"
#include "net/DNSQuerycl.h"
#include "net/EchoSocket.h"
#include "net/Ipv4Text.h"
#include "net/NeighbourResolver.h"

Pingcl::Pingcl() : MYDNS(std::make_unique<DNSQuerycl>()) {}

Pingcl::~Pingcl() = default;

bool Pingcl::IsNumericAddress(const std::string& target) { return Ipv4Text::IsNumeric(target); }

long Pingcl::Ping(const std::string& target) {
  lastError_ = 0;
  Ipv4Address destination;
  if (IsNumericAddress(target)) {
    const auto parsed = Ipv4Text::ParseNumeric(target);
    // Numeric text that is not an address, such as text longer than 19 characters, returns 0 with
    // no lookup.
    if (!parsed) return 0;
    destination = *parsed;
  } else {
    destination = Ipv4Address::FromNetworkOrder(static_cast<std::uint32_t>(MYDNS->QueryA(target, 0)));
  }
  // A zero address, whether from the text or from the name lookup, is never pinged.
  if (destination.IsZero()) return 0;
  return EchoSocket::Exchange(destination, DWTIMEOUT, &lastError_);
}

std::string Pingcl::GetMACAddress(const std::string& target, unsigned char separators) {
  lastError_ = 0;
  const auto destination = Ipv4Text::ParseNumeric(target);
  if (!destination) return {};
  // The target has just answered the echo: the kernel's entry for it will do.
  const auto found = NeighbourResolver::Resolve(*destination, NeighbourResolver::Evidence::Cached);
  lastError_ = found.error;
  if (!found.mac) return {};
  return found.mac->Text(separators != 0);
}
