#include "net/AdapterSelection.h"

#include <algorithm>

#include "base/MacAddress.h"
#include "toolkit/kwTools.h"

namespace {
constexpr std::size_t kAddressText = 19;
constexpr std::size_t kConfiguredText = 127;
}  // namespace

bool AdapterSelection::Keeps(const AdapterRecord& r, bool includeWireless) {
  if (r.systemName.empty()) return false;
  if (r.type == AdapterRecord::kTypeEthernet) {
    return r.operStatus == AdapterRecord::kStatusUp || r.operStatus == AdapterRecord::kStatusDown;
  }
  return includeWireless && r.type == AdapterRecord::kTypeWireless && r.operStatus == AdapterRecord::kStatusUp;
}

std::vector<AdapterEntry> AdapterSelection::Select(const std::vector<AdapterRecord>& records, bool includeWireless) {
  std::vector<AdapterEntry> kept;
  for (const AdapterRecord& r : records) {
    if (kept.size() == kListed) break;
    if (!Keeps(r, includeWireless)) continue;
    const std::string address = kwTools::Cut(r.dhcpEnabled ? r.dhcpAddress : r.staticAddress, kConfiguredText);
    const std::string mask = r.dhcpEnabled ? std::string() : kwTools::Cut(r.staticMask, kAddressText);
    const std::string clipped = kwTools::Clip(address);
    // Without an address a card (or a namespace's veth) is kept while up: a
    // discovery run needs none. Bridge ports (containers' links) and other
    // virtual links without an address are not.
    const bool addressed = !clipped.empty() && clipped != "0.0.0.0";
    const bool cable = (r.physical || r.veth) && !r.enslaved;
    if (!addressed && (r.operStatus != AdapterRecord::kStatusUp || !cable)) continue;

    AdapterEntry e;
    for (std::size_t i = 0; i < r.unicastAddresses.size(); ++i) {
      e.IPADDRESSQ.push_back(kwTools::Cut(r.unicastAddresses[i].Text(), kAddressText));
      e.PREFIXQ.push_back(i < r.unicastPrefixes.size() ? r.unicastPrefixes[i] : 32);
    }
    e.SZNAME = kwTools::CutUtf8(r.friendlyName, kNameLength);
    e.SZUID = kwTools::Cut(r.systemName, kNameLength);
    e.SZIPADDRESS = addressed ? kwTools::Cut(address, kAddressText) : std::string();
    e.SZSUBNETMASK = mask;
    e.DWIFINDEX = r.interfaceIndex;
    std::copy_n(r.hardwareAddress.begin(), std::min(r.hardwareAddress.size(), e.BYPHYSICALADDRESS.size()),
                e.BYPHYSICALADDRESS.begin());
    // Only a MAC is shown: the first six bytes of a longer hardware address.
    if (r.hardwareAddress.size() >= MacAddress::kSize) {
      e.SZPHYSICALADDRESS = MacAddress(std::span(r.hardwareAddress).first<MacAddress::kSize>()).Text();
    }
    kept.push_back(std::move(e));
  }
  return kept;
}
