#include "link/FactoryAddresses.h"

#include <array>

namespace {
// Fixed defaults found in makers' documentation and in public lists of camera
// defaults. Several are old and a first guess rather than settled fact: this
// table is data, to be corrected as sites show otherwise. 169.254.0.0/16
// (zeroconf) is not here: too large to ask address by address, and listening
// and the IPv6 echo find the devices there.
constexpr std::array kFactoryAddresses{
    Ipv4Address(192, 168, 0, 90),  Ipv4Address(192, 168, 0, 99),    Ipv4Address(192, 168, 0, 100),
    Ipv4Address(192, 168, 0, 1),   Ipv4Address(192, 168, 0, 10),    Ipv4Address(192, 168, 0, 30),
    Ipv4Address(192, 168, 0, 250), Ipv4Address(192, 168, 0, 253),   Ipv4Address(192, 168, 1, 64),
    Ipv4Address(192, 0, 0, 64),    Ipv4Address(192, 168, 1, 108),   Ipv4Address(192, 168, 1, 200),
    Ipv4Address(192, 168, 1, 168), Ipv4Address(192, 168, 1, 20),    Ipv4Address(192, 168, 1, 1),
    Ipv4Address(192, 168, 100, 1), Ipv4Address(192, 168, 123, 100),
};
}  // namespace

std::span<const Ipv4Address> FactoryAddresses::All() { return kFactoryAddresses; }

Ipv4Address FactoryAddresses::InsideSender(Ipv4Address factory) {
  const std::uint8_t last = factory.Octet(3) == 253 ? 252 : 253;
  return Ipv4Address(factory.Octet(0), factory.Octet(1), factory.Octet(2), last);
}

std::string FactoryAddresses::Text() {
  std::string text;
  for (const Ipv4Address address : kFactoryAddresses) {
    if (!text.empty()) text += ", ";
    text += address.Text();
  }
  return text;
}
