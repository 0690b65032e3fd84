#pragma once

#include <QSortFilterProxyModel>
#include <string>

#include "scan/DeviceRow.h"

class DeviceListModel;

// What a list of devices shows of its model: sorted by the column whose header
// was clicked and narrowed to the rows that contain the filter text. Addresses
// sort as numbers (10.0.0.9 before 10.0.0.10), the rows heard without an IPv4
// address after the others in either direction; the other columns sort by
// their text without regard to case, rows alike in it in address order. The
// filter looks in the address, the MAC, the maker and the device's own name,
// without regard to case. Sorting and filtering read the rows themselves, not
// the texts the view is given, so that placing an answer among thousands costs
// a few comparisons.
class DeviceListProxy : public QSortFilterProxyModel {
  Q_OBJECT

 public:
  explicit DeviceListProxy(DeviceListModel& source, QObject* parent = nullptr);

  // Rows that contain text (empty: every row).
  void SetFilter(const std::string& text);
  const std::string& Filter() const { return filter_; }
  // The device behind a row of this model (as the view shows it), or nullptr.
  const DeviceRow* RowAt(int row) const;
  // The row of this model that shows the model row source, or -1 when the filter hides it.
  int ShownRow(int source) const;

  // Whether the row holds text in one of the columns the filter looks at;
  // text lower case.
  static bool Matches(const DeviceRow& row, const std::string& lowerText);
  // The address's sort key: its four octets as one number; rows without an
  // IPv4 address have none.
  static bool HasAddress(const DeviceRow& row);
  static std::uint32_t AddressKey(const DeviceRow& row);

 protected:
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
  bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

 private:
  const DeviceListModel& source_;
  std::string filter_;  // lower case
};
