#pragma once

#include <QAbstractTableModel>
#include <string>
#include <vector>

#include "scan/DeviceRow.h"

// The table behind every list of devices: the main window's list and the New
// Devices list show the same four columns in the same colours. The model only
// reads the rows it is given; whoever owns the vector calls Refresh() after
// adding, removing or moving rows, RowsUpdated() after changing what rows say
// (on the thread the view lives on).
class DeviceListModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { kAddress = 0, kMac = 1, kDescription = 2, kDevice = 3, kColumns = 4 };

  explicit DeviceListModel(const std::vector<DeviceRow>& rows, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  // Resets the view after the rows changed size or content.
  void Refresh();
  // The same rows, in the same order, say something new (a device's identity
  // arrived): the view redraws them and keeps its selection and scroll position.
  void RowsUpdated();
  // The row behind a view row, or nullptr past the end.
  const DeviceRow* RowAt(int row) const;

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
  const std::vector<DeviceRow>& rows_;
  // The rows the view was last told of; a change of count is never a mere update.
  std::size_t shownRows_ = 0;
};
