#pragma once

#include <QAbstractTableModel>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "scan/DeviceRow.h"

// The table behind every list of devices: the main window's list and the New
// Devices list show the same four columns in the same colours, in the order
// their DeviceListProxy sorts. The model shows a copy of the rows it is given,
// in an order of its own: the rows it had keep their places, new ones come at
// the end. Refresh() brings it up to date after the owner added, removed or
// moved rows, RowsUpdated() after it changed what rows say (on the thread the
// view lives on). Both tell the views only what changed (the rows gone
// removed, the rows that say something new redrawn, the new ones inserted at
// the end in one go), so that a sorted and filtered view over thousands of
// rows places the new ones instead of sorting every row again at every answer,
// and keeps its selection and scroll position.
class DeviceListModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { kAddress = 0, kMac = 1, kDescription = 2, kDevice = 3, kColumns = 4 };

  explicit DeviceListModel(const std::vector<DeviceRow>& rows, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  // Brings the copy up to date after the rows changed size, order or content.
  void Refresh();
  // The same rows, in the same order, say something new (a device's identity
  // arrived): the view redraws them and keeps its selection and scroll position.
  void RowsUpdated();
  // The row behind a model row, or nullptr past the end; valid until that
  // row is removed (by Refresh or RowsUpdated).
  const DeviceRow* RowAt(int row) const;
  // How many times the views were told to start afresh.
  std::size_t Resets() const { return resets_; }

  // Style numbers of the lists: 1 black, 2 red, 3 blue; others black.
  static QColor StyleColour(long style);
  // Behind the address of a row that shares its address with other devices
  // (sharing 2 or more): such a device can be told apart only by its MAC.
  static QColor SharedAddressColour();
  // The address cell's tooltip for such a row ("2 devices answer at
  // 192.168.1.64"); empty for a row that has its address to itself.
  static std::string SharedAddressText(const DeviceRow& row);
  // The address of a foreign row (DeviceRow::Foreign: off the adapter's
  // networks, or without an IPv4 address) is written in this colour.
  static QColor ForeignColour();
  // The tooltip's line for a foreign row; empty for one on the adapter's networks.
  static std::string ForeignText(const DeviceRow& row);
  // A cell's tooltip as plain text (empty: none): on the address cell of a
  // shared address the sharing first, then on every cell whether the row is
  // foreign and what the device says about itself (every method's word).
  static std::string ToolTipText(const DeviceRow& row, int column);

 private:
  // A row is the same row while it is the same device at the same address: a
  // device that moved is removed at its old place and inserted at its new one.
  static bool SameRow(const DeviceRow& a, const DeviceRow& b);
  // Everything a view shows of a row: a row that says something else is redrawn.
  static bool SameLook(const DeviceRow& a, const DeviceRow& b);
  // Tells the views of the rows between first and last (model rows) that changed.
  void Redraw(int first, int last);
  // Removes, redraws and inserts until shown_ holds the rows of rows_; false
  // when two rows of rows_ cannot be told apart (the caller resets).
  bool Follow();
  void Reset();

  const std::vector<DeviceRow>& rows_;
  // The rows as the views were last told of them.
  std::vector<std::unique_ptr<DeviceRow>> shown_;
  std::size_t resets_ = 0;
};
