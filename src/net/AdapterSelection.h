#pragma once

#include <vector>

#include "net/AdapterEntry.h"
#include "net/AdapterRecord.h"

// The keep rule of the adapter list, apart from the system that supplies the
// records: Ethernet adapters that are up or down, wireless ones only when asked
// for and up, and an adapter without a configured address (or with 0.0.0.0)
// only when it is up and a card of its own (AdapterRecord::physical) or a
// veth that is no bridge's port, with an empty SZIPADDRESS: a discovery run
// needs none.
// At most 20 adapters are listed. Only adapters that are listed count towards
// that: loopback, tunnels and address-less bridge ports or container links may
// come first in the system's order (a USB adapter plugged in late comes last),
// and they must not push a real adapter off the list.
class AdapterSelection {
 public:
  static constexpr std::size_t kListed = 20;
  static constexpr std::size_t kNameLength = 127;

  static std::vector<AdapterEntry> Select(const std::vector<AdapterRecord>& records, bool includeWireless);
  static bool Keeps(const AdapterRecord& record, bool includeWireless);
};
