/*
 * Records the MACs heard at each target address and says whether an answer is new, keeping the
 * total within the two bounds.
 */
#include "net/RangeHeardMacs.h"

#include <algorithm>

bool RangeHeardMacs::Add(Ipv4Address address, const MacAddress& mac) {
  if (!targets_.Contains(address)) return false;
  std::vector<MacAddress>& macs = macs_[address.HostOrder()];
  if (std::find(macs.begin(), macs.end(), mac) != macs.end()) return false;
  // The first MAC at an address is free; only the second and later count against both bounds.
  if (!macs.empty()) {
    if (macs.size() >= kMaxMacsPerAddress || extra_ >= kMaxExtraMacs) return false;
    ++extra_;
  }
  macs.push_back(mac);
  return true;
}

bool RangeHeardMacs::AddAddress(Ipv4Address address) {
  if (!targets_.Contains(address)) return false;
  return macs_.try_emplace(address.HostOrder()).second;
}
