#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "link/LinkAdapter.h"
#include "scan/DeviceRow.h"

// Fills a new row's description, maker flag and styles from its MAC text.
// Called on the controller's thread only.
using VendorLookupFn = std::function<void(const std::string& mac, DeviceRow& row)>;

// Every device found so far, the devices new in this sweep, and the rows shown.
// A device is known by its MAC text; one that answered without a MAC (beyond a
// router) is known by its address instead, so each such device keeps its own
// row until it is heard with a MAC. A device heard by its MAC alone (a way of
// discovery heard it without an IPv4 address) has a row without an address,
// after those with one.
// Every row's `sharing` counts the rows that answered at its address in the
// running sweep; a row kept from an earlier sweep that has not answered in this
// one counts 1.
//
// A forged flood answers for a whole /24 with kMaxMacs MACs at each address:
// some 16,000 rows in one sweep. Filing an answer therefore never walks the
// lists: devices are found through indexes by MAC and by address, the counts
// at each address are kept as answers come, and a batch of answers (File) is
// put in order and shown in one pass (Place). Everything here runs on the
// controller's thread.
class DeviceLists {
 public:
  explicit DeviceLists(VendorLookupFn lookup);

  // Read them; change what rows say if need be, never which rows they hold or
  // their order. Between File and Place, FoundDeviceQ and DisplayQ hold the
  // rows of the last Place (what the view was last told of; a row that moved
  // still at its former address), though what FoundDeviceQ's rows say (their
  // sharing, their identity) follows every answer.
  std::vector<DeviceRow> FoundDeviceQ;  // ascending DWADDR, equal keys in filing order
  std::vector<DeviceRow> NewDeviceQ;    // in the order the answers were filed; always up to date
  std::vector<DeviceRow> DisplayQ;      // FoundDeviceQ through the "Show All" filter
  unsigned char BYSHOWALL = 1;

  // At the start of a sweep: a sweep looking for new devices keeps what earlier
  // sweeps found, each row sharing with nobody until it answers again.
  void StartSweep(bool findNewDevices);
  // Files one answer: the device is known (a second answer finds it) and
  // counted at once, and NewDeviceQ takes it; FoundDeviceQ and DisplayQ take
  // it at the next Place. Walks no list: a look-up in the indexes (hash
  // tables) and a pass over the rows at its address.
  // address may be empty for a device heard by its MAC alone: a known row
  // keeps its address then. A row filed by its address alone that is heard
  // with a MAC at that address takes the MAC: it stays one row.
  void File(const std::string& address, const std::string& mac, bool findNewDevices);
  // The adapter the rows filed from now on were heard on: a row whose IPv4
  // address none of its networks holds is marked offAdapter. nullopt: not
  // known, nothing is marked.
  void SetAdapter(std::optional<LinkAdapter> adapter) { adapter_ = std::move(adapter); }
  // Puts the rows filed since the last Place in their places in FoundDeviceQ
  // and rebuilds DisplayQ, once, when a row it shows or would show was added,
  // moved or recounted since; true when it did. One pass over the lists.
  bool Place();
  // One answer filed and placed at once: true when DisplayQ was rebuilt.
  bool FileAnswer(const std::string& address, const std::string& mac, bool findNewDevices);
  // Places what was filed, then DisplayQ from FoundDeviceQ afresh.
  void RebuildDisplayQ();
  // Devices known: FoundDeviceQ's rows once everything filed is placed.
  std::size_t Count() const { return where_.size(); }
  // Calls visit(row) for every device known, placed or not, at its latest address.
  void EachRow(const std::function<void(const DeviceRow&)>& visit) const;
  // Merges that identity into every row that answered at address in the
  // running sweep, in every list; true when a row of DisplayQ or NewDeviceQ
  // changed. Rows are neither added nor moved, so a view keeps its selection;
  // a row kept from an earlier sweep keeps what it had.
  bool SetIdentity(const std::string& address, const DeviceIdentity& identity);
  // Merges facts into the identity of the device filed by mac (without one:
  // by address), in every list; true when a row of DisplayQ or NewDeviceQ
  // changed.
  bool MergeIdentity(const std::string& address, const std::string& mac, const DeviceIdentity& facts);
  // The rows of now that earlier does not know, in address order: what
  // "Look for New Devices" would have called new had earlier been the previous
  // sweep. A device is known by its MAC text, one without a MAC by its address.
  static std::vector<DeviceRow> NewSince(const std::vector<DeviceRow>& earlier, const std::vector<DeviceRow>& now);

 private:
  // Where a device's row is: FoundDeviceQ[index], or unplaced_[index] between
  // File and Place.
  struct Where {
    bool placed = false;
    std::size_t index = 0;
  };
  using Id = std::uint32_t;  // a device's place in where_, from its first answer until the lists are cleared

  DeviceRow BuildRow(const std::string& address, const std::string& mac) const;
  bool OffAdapter(const std::string& address) const;
  // The row filed by address alone takes mac: in the indexes and every list.
  void GiveMac(Id id, const std::string& mac);
  // Copies the identity of a row into its copies in NewDeviceQ and DisplayQ;
  // true when one changed.
  bool CopyIdentity(const DeviceRow& row);
  bool Visible(const DeviceRow& row) const { return BYSHOWALL == 1 || row.BYQUARNEL_ITEM == 1; }
  DeviceRow& Row(Id id);
  void Unplace(Id id, DeviceRow row);
  // Counts one more row of this sweep at address and sets `sharing` on its
  // rows in every list.
  void Recount(const std::string& address, Id id);
  // Puts the rows filed in their places in FoundDeviceQ.
  void Merge();
  void RebuildShown();
  void Forget();

  VendorLookupFn lookup_;
  std::optional<LinkAdapter> adapter_;
  unsigned sweep_ = 0;
  // Rows filed since the last Place, in filing order: the devices first heard
  // and those that moved to another address.
  std::vector<DeviceRow> unplaced_;
  std::vector<Id> unplacedIds_;
  std::vector<Id> placedIds_;  // parallel to FoundDeviceQ
  std::vector<Where> where_;   // by Id: every device known
  std::unordered_map<std::string, Id> byMac_;
  std::unordered_map<std::string, Id> byAddress_;  // the devices without a MAC
  // The devices that answered at each address in the running sweep.
  std::unordered_map<std::string, std::vector<Id>> here_;
  // NewDeviceQ's rows by address.
  std::unordered_map<std::string, std::vector<std::size_t>> newAt_;
  // A row shown or to be shown was added, moved or recounted since DisplayQ was built.
  bool shownStale_ = false;
};
