#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/Ipv4Address.h"
#include "base/Ipv4RangeList.h"
#include "base/MacAddress.h"

// Which MACs have answered at which targets of a range sweep, so that each
// (address, MAC) is reported once. Only answering addresses cost anything,
// and a forger answering for every address of a /16 with ever new MACs is
// bounded too: at most kMaxMacsPerAddress at one address, and at most
// kMaxExtraMacs beyond the first at all addresses together. Pure; one thread.
class RangeHeardMacs {
 public:
  static constexpr std::size_t kMaxMacsPerAddress = 64;  // ArpEngine::kMaxMacs
  static constexpr std::size_t kMaxExtraMacs = 65536;

  explicit RangeHeardMacs(Ipv4RangeList targets) : targets_(std::move(targets)) {}

  // True when mac is new at address and address is one of the targets: the
  // answer to report. False for an address outside the targets, a MAC heard
  // there already, and past the bounds.
  bool Add(Ipv4Address address, const MacAddress& mac);
  // True the first time address (one of the targets) answers at all: for
  // answers that carry no MAC (ping beyond a router).
  bool AddAddress(Ipv4Address address);
  std::size_t Addresses() const { return macs_.size(); }

 private:
  Ipv4RangeList targets_;
  std::unordered_map<std::uint32_t, std::vector<MacAddress>> macs_;  // by address, host order
  std::size_t extra_ = 0;
};
