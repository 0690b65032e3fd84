#pragma once

#include <functional>
#include <string>
#include <vector>

#include "scan/DeviceRow.h"

// Fills a new row's description, maker flag and styles from its MAC text.
// Called on the controller's thread only.
using VendorLookupFn = std::function<void(const std::string& mac, DeviceRow& row)>;

// Every device found so far, the devices new in this sweep, and the rows shown.
// A device is known by its MAC text; one that answered without a MAC (beyond a
// router) is known by its address instead, so each such device keeps its own row.
// Every row's `sharing` counts the rows that answered at its address in the
// running sweep; a row kept from an earlier sweep that has not answered in this
// one counts 1.
class DeviceLists {
 public:
  explicit DeviceLists(VendorLookupFn lookup);

  std::vector<DeviceRow> FoundDeviceQ;  // ascending DWADDR
  std::vector<DeviceRow> NewDeviceQ;    // in the order the answers were filed
  std::vector<DeviceRow> DisplayQ;      // FoundDeviceQ through the "Show All" filter
  unsigned char BYSHOWALL = 1;

  // At the start of a sweep: a sweep looking for new devices keeps what earlier
  // sweeps found, each row sharing with nobody until it answers again.
  void StartSweep(bool findNewDevices);
  // Files one answer; true when DisplayQ was rebuilt.
  bool FileAnswer(const std::string& address, const std::string& mac, bool findNewDevices);
  void RebuildDisplayQ();
  // Gives every row that answered at address in the running sweep that
  // identity, in every list; true when a row of DisplayQ or NewDeviceQ
  // changed. Rows are neither added nor moved, so a view keeps its selection;
  // a row kept from an earlier sweep keeps what it had.
  bool SetIdentity(const std::string& address, const DeviceIdentity& identity);
  // The rows of now that earlier does not know, in address order: what
  // "Look for New Devices" would have called new had earlier been the previous
  // sweep. A device is known by its MAC text, one without a MAC by its address.
  static std::vector<DeviceRow> NewSince(const std::vector<DeviceRow>& earlier, const std::vector<DeviceRow>& now);

 private:
  DeviceRow BuildRow(const std::string& address, const std::string& mac) const;
  std::vector<DeviceRow>::iterator FindKnown(const std::string& address, const std::string& mac);
  bool Visible(const DeviceRow& row) const { return BYSHOWALL == 1 || row.BYQUARNEL_ITEM == 1; }
  void InsertInOrder(DeviceRow row);
  // Sets `sharing` on the rows of this sweep at address, in every list; true
  // when a row shown in DisplayQ changed.
  bool Recount(const std::string& address);

  VendorLookupFn lookup_;
  unsigned sweep_ = 0;
};
