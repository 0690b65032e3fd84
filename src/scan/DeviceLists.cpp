#include "scan/DeviceLists.h"

#include <algorithm>
#include <numeric>
#include <unordered_set>

DeviceLists::DeviceLists(VendorLookupFn lookup) : lookup_(std::move(lookup)) {}

void DeviceLists::Forget() {
  FoundDeviceQ.clear();
  DisplayQ.clear();
  unplaced_.clear();
  unplacedIds_.clear();
  placedIds_.clear();
  where_.clear();
  byMac_.clear();
  byAddress_.clear();
  shownStale_ = false;
}

void DeviceLists::StartSweep(bool findNewDevices) {
  if (findNewDevices) Place();
  else Forget();
  ++sweep_;
  NewDeviceQ.clear();
  newAt_.clear();
  here_.clear();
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

DeviceRow& DeviceLists::Row(Id id) {
  const Where where = where_[id];
  return where.placed ? FoundDeviceQ[where.index] : unplaced_[where.index];
}

void DeviceLists::Unplace(Id id, DeviceRow row) {
  where_[id] = {false, unplaced_.size()};
  unplaced_.push_back(std::move(row));
  unplacedIds_.push_back(id);
}

void DeviceLists::File(const std::string& address, const std::string& mac, bool findNewDevices) {
  // A device a way of discovery heard without its MAC, at an address where a
  // device answered in this sweep, is that device: no row of its own.
  if (mac.empty() && !address.empty()) {
    const auto answered = here_.find(address);
    if (answered != here_.end() && !answered->second.empty()) return;
  }
  std::unordered_map<std::string, Id>& index = mac.empty() ? byAddress_ : byMac_;
  const std::string& key = mac.empty() ? address : mac;
  const auto known = index.find(key);
  if (known == index.end()) {
    if (!mac.empty() && TakeMac(address, mac)) return;
    const Id id = static_cast<Id>(where_.size());
    DeviceRow row = BuildRow(address, mac);
    if (findNewDevices) {
      newAt_[address].push_back(NewDeviceQ.size());
      NewDeviceQ.push_back(row);
    }
    shownStale_ = shownStale_ || Visible(row);
    index.emplace(key, id);
    where_.emplace_back();
    Unplace(id, std::move(row));
    Recount(address, id);
    return;
  }
  const Id id = known->second;
  DeviceRow& row = Row(id);
  if (row.sweep == sweep_) return;  // a second answer in the same sweep is filed once
  if (row.SIPADDRESS == address) {
    row.sweep = sweep_;
  } else {
    // The device moved since an earlier sweep: follow it, without calling it
    // new. Its former row stays in FoundDeviceQ as it was until Place.
    DeviceRow moved = row;
    moved.sweep = sweep_;
    moved.SetAddress(address);
    shownStale_ = shownStale_ || Visible(moved);
    Unplace(id, std::move(moved));
  }
  Recount(address, id);
}

bool DeviceLists::TakeMac(const std::string& address, const std::string& mac) {
  const auto heard = byAddress_.find(address);
  if (heard == byAddress_.end()) return false;
  const Id id = heard->second;
  DeviceRow& row = Row(id);
  if (row.sweep != sweep_) return false;
  const bool shown = Visible(row);
  row.SMAC = mac;
  if (lookup_) lookup_(mac, row);
  shownStale_ = shownStale_ || shown || Visible(row);
  byAddress_.erase(heard);
  byMac_.emplace(mac, id);
  if (const auto fresh = newAt_.find(address); fresh != newAt_.end()) {
    for (const std::size_t i : fresh->second) {
      DeviceRow& added = NewDeviceQ[i];
      if (!added.SMAC.empty()) continue;
      added.SMAC = mac;
      if (lookup_) lookup_(mac, added);
    }
  }
  return true;
}

void DeviceLists::Recount(const std::string& address, Id id) {
  std::vector<Id>& ids = here_[address];
  ids.push_back(id);
  // Devices found by their MAC alone share no address with one another.
  if (address.empty()) return;
  const int sharing = static_cast<int>(ids.size());
  for (const Id other : ids) {
    DeviceRow& row = Row(other);
    if (row.sharing == sharing) continue;
    row.sharing = sharing;
    shownStale_ = shownStale_ || Visible(row);
  }
  const auto fresh = newAt_.find(address);
  if (fresh == newAt_.end()) return;
  for (const std::size_t i : fresh->second) NewDeviceQ[i].sharing = sharing;
}

void DeviceLists::Merge() {
  if (unplaced_.empty()) return;
  // A row filed goes after every row of its key already placed, and after
  // those filed before it: the order one insertion at a time would give.
  std::vector<std::uint32_t> keys(unplaced_.size());
  std::transform(unplaced_.begin(), unplaced_.end(), keys.begin(), [](const DeviceRow& r) { return r.DWADDR(); });
  std::vector<std::size_t> order(unplaced_.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&keys](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });

  std::vector<DeviceRow> rows;
  std::vector<Id> ids;
  rows.reserve(where_.size());
  ids.reserve(where_.size());
  std::size_t next = 0;
  const auto takeFiled = [&](std::uint64_t below) {
    for (; next < order.size() && keys[order[next]] < below; ++next) {
      rows.push_back(std::move(unplaced_[order[next]]));
      ids.push_back(unplacedIds_[order[next]]);
    }
  };
  for (std::size_t i = 0; i < FoundDeviceQ.size(); ++i) {
    const Where where = where_[placedIds_[i]];
    if (!where.placed || where.index != i) continue;  // moved: its row is among those filed
    takeFiled(FoundDeviceQ[i].DWADDR());
    rows.push_back(std::move(FoundDeviceQ[i]));
    ids.push_back(placedIds_[i]);
  }
  takeFiled(std::uint64_t{1} << 32);
  FoundDeviceQ = std::move(rows);
  placedIds_ = std::move(ids);
  unplaced_.clear();
  unplacedIds_.clear();
  for (std::size_t i = 0; i < placedIds_.size(); ++i) where_[placedIds_[i]] = {true, i};
}

bool DeviceLists::Place() {
  Merge();
  if (!shownStale_) return false;
  RebuildShown();
  return true;
}

bool DeviceLists::FileAnswer(const std::string& address, const std::string& mac, bool findNewDevices) {
  File(address, mac, findNewDevices);
  return Place();
}

void DeviceLists::RebuildDisplayQ() {
  Merge();
  RebuildShown();
}

void DeviceLists::RebuildShown() {
  DisplayQ.clear();
  for (const DeviceRow& row : FoundDeviceQ) {
    if (Visible(row)) DisplayQ.push_back(row);
  }
  shownStale_ = false;
}

void DeviceLists::EachRow(const std::function<void(const DeviceRow&)>& visit) const {
  for (std::size_t i = 0; i < FoundDeviceQ.size(); ++i) {
    const Where where = where_[placedIds_[i]];
    if (where.placed && where.index == i) visit(FoundDeviceQ[i]);
  }
  for (const DeviceRow& row : unplaced_) visit(row);
}

bool DeviceLists::SetIdentity(const std::string& address, const DeviceIdentity& identity) {
  // The rows that answered at address in this sweep, placed or not, are
  // indexed; a copy in DisplayQ keeps the sweep it was copied in until the
  // next rebuild. A row is known by its address and MAC text in every list.
  const auto here = here_.find(address);
  if (here == here_.end()) return false;
  std::vector<std::string> macs;
  for (const Id id : here->second) {
    DeviceRow& row = Row(id);
    row.identity = identity;
    macs.push_back(row.SMAC);
  }
  const auto takes = [&](DeviceRow& row) {
    if (row.SIPADDRESS != address || row.identity == identity ||
        std::find(macs.begin(), macs.end(), row.SMAC) == macs.end())
      return false;
    row.identity = identity;
    return true;
  };
  bool shown = false;
  const auto fresh = newAt_.find(address);
  if (fresh != newAt_.end()) {
    for (const std::size_t i : fresh->second) shown = takes(NewDeviceQ[i]) || shown;
  }
  // DisplayQ is in FoundDeviceQ's order: the rows of one key lie together.
  const std::uint32_t key = DeviceRow::SortKey(IPv4::ParseIPv4(address));
  const auto from = std::lower_bound(DisplayQ.begin(), DisplayQ.end(), key,
                                     [](const DeviceRow& r, std::uint32_t k) { return r.DWADDR() < k; });
  const auto to =
      std::upper_bound(from, DisplayQ.end(), key, [](std::uint32_t k, const DeviceRow& r) { return k < r.DWADDR(); });
  for (auto row = from; row != to; ++row) shown = takes(*row) || shown;
  return shown;
}

std::vector<DeviceRow> DeviceLists::NewSince(const std::vector<DeviceRow>& earlier, const std::vector<DeviceRow>& now) {
  // DeviceRow::SameDevice by look-up instead of a walk of earlier for each row:
  // a saved list may hold 65,536 rows and a forged sweep 16,000, on the
  // window's thread. A row with a MAC is known by its MAC; one without, by
  // its address among the earlier rows without one.
  std::unordered_set<std::string> macs, addressesWithoutMac;
  for (const DeviceRow& e : earlier) {
    if (e.SMAC.empty()) addressesWithoutMac.insert(e.SIPADDRESS);
    else macs.insert(e.SMAC);
  }
  std::vector<DeviceRow> fresh;
  for (const DeviceRow& row : now) {
    const bool known = row.SMAC.empty() ? addressesWithoutMac.contains(row.SIPADDRESS) : macs.contains(row.SMAC);
    if (!known) fresh.push_back(row);
  }
  std::stable_sort(fresh.begin(), fresh.end(),
                   [](const DeviceRow& a, const DeviceRow& b) { return a.DWADDR() < b.DWADDR(); });
  return fresh;
}
