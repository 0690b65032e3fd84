#include "windows/DeviceListModel.h"

#include <QBrush>
#include <QColor>
#include <QTextDocument>

#include "toolkit/kwTools.h"

DeviceListModel::DeviceListModel(const std::vector<DeviceRow>& rows, QObject* parent)
    : QAbstractTableModel(parent), rows_(rows), shownRows_(rows.size()) {}

int DeviceListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int DeviceListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumns; }

QColor DeviceListModel::StyleColour(long style) {
  switch (style) {
    case 2:
      return QColor(255, 0, 0);
    case 3:
      return QColor(0, 0, 255);
    default:
      return QColor(0, 0, 0);
  }
}

QColor DeviceListModel::SharedAddressColour() { return QColor(255, 200, 60); }

std::string DeviceListModel::SharedAddressText(const DeviceRow& row) {
  if (row.sharing < 2) return {};
  return std::to_string(row.sharing) + " devices answer at " + kwTools::Clip(row.SIPADDRESS);
}

QColor DeviceListModel::ForeignColour() { return QColor(128, 0, 160); }

std::string DeviceListModel::ForeignText(const DeviceRow& row) {
  if (kwTools::Clip(row.SIPADDRESS).empty()) return "IPv4 address unknown";
  return row.offAdapter ? "Not on this adapter's networks" : std::string();
}

std::string DeviceListModel::ToolTipText(const DeviceRow& row, int column) {
  std::string text = column == kAddress ? SharedAddressText(row) : std::string();
  for (const std::string& line : {ForeignText(row), row.identity.Details()}) {
    if (!line.empty()) text += (text.empty() ? "" : "\n") + line;
  }
  return text;
}

QVariant DeviceListModel::data(const QModelIndex& index, int role) const {
  const DeviceRow* row = index.isValid() ? RowAt(index.row()) : nullptr;
  if (row == nullptr) return {};
  const int column = index.column();
  switch (role) {
    case Qt::DisplayRole:
      switch (column) {
        case kAddress:
          // Heard without an IPv4 address: the IPv6 one it was heard from.
          return QString::fromStdString(kwTools::Clip(row->ShownAddress()));
        case kMac:
          return QString::fromStdString(kwTools::Clip(row->SMAC));
        case kDescription:
          return QString::fromStdString(kwTools::Clip(row->SVENDOR));
        case kDevice:
          return QString::fromStdString(row->identity.Best());
        default:
          return {};
      }
    case Qt::ForegroundRole: {
      if (column == kAddress && row->Foreign()) return QBrush(ForeignColour());
      // What the device says of itself takes the colour of its description.
      const long style = column == kAddress ? row->STYLE_COLUMN1
                         : column == kMac   ? row->STYLE_COLUMN2
                                            : row->STYLE_COLUMN3;
      return QBrush(StyleColour(style));
    }
    case Qt::BackgroundRole:
      if (column == kAddress && row->sharing >= 2) return QBrush(SharedAddressColour());
      return {};
    case Qt::ToolTipRole: {
      // Qt shows a tooltip that looks like markup as rich text; what a device
      // or a file said is shown as written, never as markup or a link.
      const std::string text = ToolTipText(*row, column);
      if (text.empty()) return {};
      return Qt::convertFromPlainText(QString::fromStdString(text), Qt::WhiteSpaceNormal);
    }
    default:
      return {};
  }
}

QVariant DeviceListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case 0:
      return QStringLiteral("IP Address");
    case 1:
      return QStringLiteral("MAC Address");
    case 2:
      return QStringLiteral("Description");
    case 3:
      return QStringLiteral("Device");
    default:
      return {};
  }
}

void DeviceListModel::Refresh() {
  beginResetModel();
  shownRows_ = rows_.size();
  endResetModel();
}

void DeviceListModel::RowsUpdated() {
  if (rows_.size() != shownRows_) {
    Refresh();
    return;
  }
  if (rows_.empty()) return;
  emit dataChanged(index(0, 0), index(static_cast<int>(rows_.size()) - 1, kColumns - 1),
                   {Qt::DisplayRole, Qt::ToolTipRole});
}

const DeviceRow* DeviceListModel::RowAt(int row) const {
  if (row < 0 || static_cast<std::size_t>(row) >= rows_.size()) return nullptr;
  return &rows_[static_cast<std::size_t>(row)];
}
