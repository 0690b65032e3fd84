#pragma once

#include <span>
#include <string>

#include "base/Ipv4Address.h"

// The fixed addresses cameras and recorders come up at from the factory,
// when no DHCP server answers them: a device on one of them is found by
// asking for it by ARP, whatever subnet this computer is on.
class FactoryAddresses {
 public:
  static std::span<const Ipv4Address> All();
  // An address inside factory's /24 to ask from again, for devices that
  // answer only a sender on their own network: .253, or .252 when factory is
  // itself .253. The caller first asks for it with an ARP probe (sender
  // 0.0.0.0) and uses it only when nobody answered, so that it never borrows
  // an address someone holds.
  static Ipv4Address InsideSender(Ipv4Address factory);
  // The addresses as one line for people: "192.168.0.90, 192.168.0.99, ...".
  static std::string Text();
};
