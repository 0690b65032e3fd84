#include "scan/DeviceLists.h"

#include <algorithm>
#include <numeric>
#include <optional>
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

bool DeviceLists::OffAdapter(const std::string& address) const {
  if (!adapter_ || address.empty()) return false;
  const std::optional<Ipv4Address> parsed = Ipv4Address::Parse(address);
  return parsed && !adapter_->OnNetwork(*parsed);
}

DeviceRow DeviceLists::BuildRow(const std::string& address, const std::string& mac) const {
  DeviceRow row;
  row.SetAddress(address);
  row.offAdapter = OffAdapter(address);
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
  if (address.empty() && mac.empty()) return;
  // A device a way of discovery heard without its MAC, at an address where a
  // device answered in this sweep, is that device: no row of its own.
  if (mac.empty() && !address.empty()) {
    const auto answered = here_.find(address);
    if (answered != here_.end() && !answered->second.empty()) return;
  }
  std::unordered_map<std::string, Id>& index = mac.empty() ? byAddress_ : byMac_;
  const std::string& key = mac.empty() ? address : mac;
  auto known = index.find(key);
  if (known == index.end() && !mac.empty() && !address.empty()) {
    // Filed by its address alone before, heard with its MAC now: one device.
    if (const auto bare = byAddress_.find(address); bare != byAddress_.end()) {
      const Id id = bare->second;
      byAddress_.erase(bare);
      known = byMac_.emplace(mac, id).first;
      GiveMac(id, mac);
    }
  }
  if (known == index.end()) {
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
  // A device heard by its MAC alone first learns its address.
  const bool addressLearnt = row.SIPADDRESS.empty() && !address.empty();
  if (row.sweep == sweep_ && !addressLearnt) return;  // a second answer in the same sweep is filed once
  if (addressLearnt && row.sweep == sweep_) {
    const auto fresh = newAt_.find(std::string());
    if (fresh != newAt_.end()) {
      std::vector<std::size_t>& at = fresh->second;
      for (auto i = at.begin(); i != at.end();) {
        if (NewDeviceQ[*i].SMAC != row.SMAC) {
          ++i;
          continue;
        }
        NewDeviceQ[*i].SetAddress(address);
        NewDeviceQ[*i].offAdapter = OffAdapter(address);
        newAt_[address].push_back(*i);
        i = at.erase(i);
      }
    }
  }
  // Heard by its MAC alone: where it was.
  const std::string at = address.empty() ? row.SIPADDRESS : address;
  if (row.SIPADDRESS == at) {
    row.sweep = sweep_;
    row.offAdapter = OffAdapter(at);
  } else {
    // The device moved since an earlier sweep: follow it, without calling it
    // new. Its former row stays in FoundDeviceQ as it was until Place.
    DeviceRow moved = row;
    moved.sweep = sweep_;
    moved.SetAddress(at);
    moved.offAdapter = OffAdapter(at);
    shownStale_ = shownStale_ || Visible(moved);
    Unplace(id, std::move(moved));
  }
  Recount(at, id);
}

void DeviceLists::GiveMac(Id id, const std::string& mac) {
  DeviceRow& row = Row(id);
  const std::string address = row.SIPADDRESS;
  const auto named = [&](DeviceRow& r) {
    r.SMAC = mac;
    if (lookup_) lookup_(mac, r);
  };
  named(row);
  const auto fresh = newAt_.find(address);
  if (fresh != newAt_.end()) {
    for (const std::size_t i : fresh->second) {
      if (NewDeviceQ[i].SMAC.empty()) named(NewDeviceQ[i]);
    }
  }
  // Its copy in DisplayQ still shows it without: shown afresh at the next Place.
  shownStale_ = true;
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
  if (here == here_.end() || address.empty()) return false;
  bool shown = false;
  for (const Id id : here->second) {
    DeviceRow& row = Row(id);
    if (row.SIPADDRESS != address) continue;  // heard by its MAC alone, and not here
    row.identity.Merge(identity);
    shown = CopyIdentity(row) || shown;
  }
  return shown;
}

bool DeviceLists::MergeIdentity(const std::string& address, const std::string& mac, const DeviceIdentity& facts) {
  const std::unordered_map<std::string, Id>& index = mac.empty() ? byAddress_ : byMac_;
  const auto known = index.find(mac.empty() ? address : mac);
  if (known == index.end() || facts.Empty()) return false;
  DeviceRow& row = Row(known->second);
  DeviceIdentity merged = row.identity;
  merged.Merge(facts);
  if (merged == row.identity) return false;
  row.identity = std::move(merged);
  return CopyIdentity(row);
}

bool DeviceLists::CopyIdentity(const DeviceRow& row) {
  const auto takes = [&row](DeviceRow& copy) {
    if (!copy.SameDevice(row) || copy.identity == row.identity) return false;
    copy.identity = row.identity;
    return true;
  };
  bool shown = false;
  const auto fresh = newAt_.find(row.SIPADDRESS);
  if (fresh != newAt_.end()) {
    for (const std::size_t i : fresh->second) shown = takes(NewDeviceQ[i]) || shown;
  }
  // DisplayQ is in FoundDeviceQ's order: the rows of one key lie together.
  const std::uint32_t key = row.DWADDR();
  const auto from = std::lower_bound(DisplayQ.begin(), DisplayQ.end(), key,
                                     [](const DeviceRow& r, std::uint32_t k) { return r.DWADDR() < k; });
  const auto to =
      std::upper_bound(from, DisplayQ.end(), key, [](std::uint32_t k, const DeviceRow& r) { return k < r.DWADDR(); });
  for (auto copy = from; copy != to; ++copy) shown = takes(*copy) || shown;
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
