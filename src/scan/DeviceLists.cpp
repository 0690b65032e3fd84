#include "scan/DeviceLists.h"

#include <algorithm>

DeviceLists::DeviceLists(VendorLookupFn lookup) : lookup_(std::move(lookup)) {}

void DeviceLists::StartSweep(bool findNewDevices) {
  ++sweep_;
  if (!findNewDevices) {
    DisplayQ.clear();
    FoundDeviceQ.clear();
  }
  NewDeviceQ.clear();
  for (DeviceRow& row : FoundDeviceQ) row.sharing = 1;
  for (DeviceRow& row : DisplayQ) row.sharing = 1;
}

DeviceRow DeviceLists::BuildRow(const std::string& address, const std::string& mac) const {
  DeviceRow row;
  row.SetAddress(address);
  row.SMAC = mac;
  row.sweep = sweep_;
  if (lookup_) lookup_(mac, row);
  return row;
}

std::vector<DeviceRow>::iterator DeviceLists::FindKnown(const std::string& address, const std::string& mac) {
  return std::find_if(FoundDeviceQ.begin(), FoundDeviceQ.end(),
                      [&](const DeviceRow& row) { return row.IsDevice(address, mac); });
}

void DeviceLists::InsertInOrder(DeviceRow row) {
  // After the rows with an equal key, so equal keys keep their filing order.
  const auto at = std::upper_bound(FoundDeviceQ.begin(), FoundDeviceQ.end(), row.DWADDR(),
                                   [](std::uint32_t key, const DeviceRow& r) { return key < r.DWADDR(); });
  FoundDeviceQ.insert(at, std::move(row));
}

bool DeviceLists::FileAnswer(const std::string& address, const std::string& mac, bool findNewDevices) {
  const auto known = FindKnown(address, mac);
  if (known == FoundDeviceQ.end()) {
    DeviceRow row = BuildRow(address, mac);
    if (findNewDevices) NewDeviceQ.push_back(row);
    const bool visible = Visible(row);
    InsertInOrder(std::move(row));
    const bool recounted = Recount(address);
    if (visible && !recounted) RebuildDisplayQ();
    return visible || recounted;
  }
  if (known->sweep == sweep_) return false;  // a second answer in the same sweep is filed once
  known->sweep = sweep_;
  if (known->SIPADDRESS == address) return Recount(address);

  // The device moved since an earlier sweep: follow it, without calling it new.
  DeviceRow moved = std::move(*known);
  FoundDeviceQ.erase(known);
  moved.SetAddress(address);
  const bool visible = Visible(moved);
  InsertInOrder(std::move(moved));
  const bool recounted = Recount(address);
  if (visible && !recounted) RebuildDisplayQ();
  return visible || recounted;
}

bool DeviceLists::Recount(const std::string& address) {
  // Devices found by their MAC alone share no address with one another.
  if (address.empty()) return false;
  const auto here = [&](const DeviceRow& row) { return row.sweep == sweep_ && row.SIPADDRESS == address; };
  const int sharing = static_cast<int>(std::count_if(FoundDeviceQ.begin(), FoundDeviceQ.end(), here));
  bool shownChanged = false;
  for (DeviceRow& row : FoundDeviceQ) {
    if (!here(row) || row.sharing == sharing) continue;
    row.sharing = sharing;
    shownChanged = shownChanged || Visible(row);
  }
  for (DeviceRow& row : NewDeviceQ) {
    if (row.SIPADDRESS == address) row.sharing = sharing;
  }
  if (shownChanged) RebuildDisplayQ();
  return shownChanged;
}

void DeviceLists::RebuildDisplayQ() {
  DisplayQ.clear();
  for (const DeviceRow& row : FoundDeviceQ) {
    if (Visible(row)) DisplayQ.push_back(row);
  }
}

bool DeviceLists::SetIdentity(const std::string& address, const DeviceIdentity& identity) {
  // FoundDeviceQ alone tells which rows answered in this sweep: a copy in
  // DisplayQ keeps the sweep it was copied in until the next rebuild. A row is
  // known by its address and MAC text in every list.
  std::vector<std::string> macs;
  for (DeviceRow& row : FoundDeviceQ) {
    if (row.sweep != sweep_ || row.SIPADDRESS != address) continue;
    row.identity = identity;
    macs.push_back(row.SMAC);
  }
  bool shown = false;
  for (std::vector<DeviceRow>* list : {&NewDeviceQ, &DisplayQ}) {
    for (DeviceRow& row : *list) {
      if (row.SIPADDRESS != address || row.identity == identity ||
          std::find(macs.begin(), macs.end(), row.SMAC) == macs.end())
        continue;
      row.identity = identity;
      shown = true;
    }
  }
  return shown;
}

std::vector<DeviceRow> DeviceLists::NewSince(const std::vector<DeviceRow>& earlier, const std::vector<DeviceRow>& now) {
  std::vector<DeviceRow> fresh;
  for (const DeviceRow& row : now) {
    const bool known =
        std::any_of(earlier.begin(), earlier.end(), [&](const DeviceRow& e) { return e.SameDevice(row); });
    if (!known) fresh.push_back(row);
  }
  std::stable_sort(fresh.begin(), fresh.end(),
                   [](const DeviceRow& a, const DeviceRow& b) { return a.DWADDR() < b.DWADDR(); });
  return fresh;
}
