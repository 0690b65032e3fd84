/*
 * Implements the table model behind the device lists. It keeps shown_, owned copies of the owner's
 * rows_ vector. rows_ is held by reference, so that vector must outlive the model. The model maps
 * the copies to four columns with colours, a background and plain-text tooltips. data reads only
 * shown_, so views see no change in rows_ until Refresh or RowsUpdated runs Follow. Follow matches
 * copies to rows by MAC, or by address when the MAC is empty. It removes the vanished rows,
 * redraws the changed ones in contiguous runs and appends the new ones. When two rows share a key
 * it gives up, and Reset recopies everything.
 */
#include "windows/DeviceListModel.h"

#include <QBrush>
#include <QColor>
#include <QTextDocument>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "toolkit/kwTools.h"

namespace {
// Each copy lives on the heap, so a pointer from RowAt stays put while shown_ grows, shrinks or
// reallocates.
std::vector<std::unique_ptr<DeviceRow>> Copies(std::vector<DeviceRow>::const_iterator first,
                                               std::vector<DeviceRow>::const_iterator last) {
  std::vector<std::unique_ptr<DeviceRow>> copies;
  copies.reserve(static_cast<std::size_t>(last - first));
  for (; first != last; ++first) copies.push_back(std::make_unique<DeviceRow>(*first));
  return copies;
}

}  // namespace

DeviceListModel::DeviceListModel(const std::vector<DeviceRow>& rows, QObject* parent)
    : QAbstractTableModel(parent), rows_(rows) {
  // No reset signals are sent: no view is attached yet.
  shown_ = Copies(rows_.begin(), rows_.end());
}

int DeviceListModel::rowCount(const QModelIndex& parent) const {
  // A flat table: any valid parent has no children.
  return parent.isValid() ? 0 : static_cast<int>(shown_.size());
}

int DeviceListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumns; }

// Styles 2 and 3 have colours of their own; every other value, including 0 and 1, is black.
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
  // A missing address is reported even when offAdapter is also set.
  if (kwTools::Clip(row.SIPADDRESS).empty()) return "IPv4 address unknown";
  return row.offAdapter ? "Not on this adapter's networks" : std::string();
}

std::string DeviceListModel::ToolTipText(const DeviceRow& row, int column) {
  std::string text = column == kAddress ? SharedAddressText(row) : std::string();
  // Empty parts are skipped, and the others are joined by newlines. On columns other than the
  // address, the sharing line is never included.
  for (const std::string& line : {ForeignText(row), row.identity.Details()}) {
    if (!line.empty()) text += (text.empty() ? "" : "\n") + line;
  }
  return text;
}

QVariant DeviceListModel::data(const QModelIndex& index, int role) const {
  // An invalid index, or one past shown_, yields an empty QVariant for every role.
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
      // On the address column, the foreign colour overrides STYLE_COLUMN1.
      if (column == kAddress && row->Foreign()) return QBrush(ForeignColour());
      // What the device says of itself takes the colour of its description.
      const long style = column == kAddress ? row->STYLE_COLUMN1
                         : column == kMac   ? row->STYLE_COLUMN2
                                            : row->STYLE_COLUMN3;
      return QBrush(StyleColour(style));
    }
    case Qt::BackgroundRole:
      // Only the address cell is highlighted.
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
  // Section numbers follow the Column enum.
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
  // Reset runs only when Follow gives up on ambiguous rows.
  if (!Follow()) Reset();
}

// Takes the same path as Refresh: with rows in place, Follow finds no removals or insertions and
// only redraws.
void DeviceListModel::RowsUpdated() { Refresh(); }

void DeviceListModel::Reset() {
  // Every pointer from RowAt is invalid after the reset, and views drop their selections.
  beginResetModel();
  shown_ = Copies(rows_.begin(), rows_.end());
  ++resets_;
  endResetModel();
}

bool DeviceListModel::SameRow(const DeviceRow& a, const DeviceRow& b) {
  // A change of address alone makes a different row: the old copy is removed and the new one
  // appended.
  return a.SMAC == b.SMAC && a.SIPADDRESS == b.SIPADDRESS;
}

bool DeviceListModel::SameLook(const DeviceRow& a, const DeviceRow& b) {
  // sweep is left out: a change in sweep alone is copied without a redraw.
  return a.SIPADDRESS == b.SIPADDRESS && a.SMAC == b.SMAC && a.SVENDOR == b.SVENDOR &&
         a.STYLE_COLUMN1 == b.STYLE_COLUMN1 && a.STYLE_COLUMN2 == b.STYLE_COLUMN2 &&
         a.STYLE_COLUMN3 == b.STYLE_COLUMN3 && a.BYQUARNEL_ITEM == b.BYQUARNEL_ITEM && a.sharing == b.sharing &&
         a.offAdapter == b.offAdapter && a.identity == b.identity;
}

void DeviceListModel::Redraw(int first, int last) {
  // Covers every column of the range, for the four roles that data answers.
  emit dataChanged(index(first, 0), index(last, kColumns - 1),
                   {Qt::DisplayRole, Qt::ForegroundRole, Qt::BackgroundRole, Qt::ToolTipRole});
}

bool DeviceListModel::Follow() {
  // Where each row is now: a device with a MAC by its MAC (DeviceLists lists
  // it once), one without by its address.
  std::unordered_map<std::string_view, std::size_t> byMac;
  std::unordered_map<std::string_view, std::size_t> byAddress;
  byMac.reserve(rows_.size());
  // The keys are string_views into rows_, valid only while rows_ is untouched during Follow. Two
  // rows with one MAC, or two MAC-less rows at one address, collide here.
  for (std::size_t j = 0; j < rows_.size(); ++j) {
    const DeviceRow& row = rows_[j];
    auto& index = row.SMAC.empty() ? byAddress : byMac;
    // Two rows alike cannot be told apart: the views start afresh.
    if (!index.emplace(row.SMAC.empty() ? row.SIPADDRESS : row.SMAC, j).second) return false;
  }
  const auto where = [&](const DeviceRow& row) -> std::optional<std::size_t> {
    const auto& index = row.SMAC.empty() ? byAddress : byMac;
    const auto found = index.find(row.SMAC.empty() ? std::string_view(row.SIPADDRESS) : std::string_view(row.SMAC));
    // A MAC match must also have the same address; otherwise the copy counts as gone and the row
    // is appended anew.
    if (found == index.end() || !SameRow(row, rows_[found->second])) return std::nullopt;
    return found->second;
  };
  // Each shown row's place in rows_; a row shown twice (after a reset over two
  // alike) holds its place once, and its second copy goes.
  std::vector<bool> shown(rows_.size(), false);
  std::vector<std::optional<std::size_t>> at(shown_.size());
  for (std::size_t i = 0; i < shown_.size(); ++i) {
    at[i] = where(*shown_[i]);
    if (!at[i]) continue;
    if (shown[*at[i]]) at[i].reset();
    else shown[*at[i]] = true;
  }
  // The rows gone, a run at a time from the end.
  for (std::size_t end = shown_.size(); end > 0;) {
    if (at[end - 1]) {
      --end;
      continue;
    }
    std::size_t first = end - 1;
    while (first > 0 && !at[first - 1]) --first;
    beginRemoveRows({}, static_cast<int>(first), static_cast<int>(end) - 1);
    shown_.erase(shown_.begin() + static_cast<std::ptrdiff_t>(first),
                 shown_.begin() + static_cast<std::ptrdiff_t>(end));
    at.erase(at.begin() + static_cast<std::ptrdiff_t>(first), at.begin() + static_cast<std::ptrdiff_t>(end));
    endRemoveRows();
    end = first;
  }
  // The rows that stay, redrawn where they say something new.
  int redrawFrom = -1;
  int redrawTo = -1;
  for (std::size_t i = 0; i < shown_.size(); ++i) {
    // Every remaining entry of at is set once the removals are done.
    const std::size_t j = *at[i];
    if (SameLook(*shown_[i], rows_[j])) {
      shown_[i]->sweep = rows_[j].sweep;
      continue;
    }
    *shown_[i] = rows_[j];
    const int row = static_cast<int>(i);
    // A gap closes the current run. Changed rows 2, 3 and 5 give Redraw(2, 3) and Redraw(5, 5).
    if (redrawFrom >= 0 && redrawTo + 1 != row) Redraw(redrawFrom, redrawTo);
    if (redrawFrom < 0 || redrawTo + 1 != row) redrawFrom = row;
    redrawTo = row;
  }
  if (redrawFrom >= 0) Redraw(redrawFrom, redrawTo);
  // The new rows, at the end in one go: a sorting view places them.
  std::vector<std::unique_ptr<DeviceRow>> added;
  for (std::size_t j = 0; j < rows_.size(); ++j) {
    // Rows not claimed by any copy are appended in the order of rows_.
    if (!shown[j]) added.push_back(std::make_unique<DeviceRow>(rows_[j]));
  }
  // No insert signal is sent when nothing is new.
  if (added.empty()) return true;
  const int first = static_cast<int>(shown_.size());
  beginInsertRows({}, first, first + static_cast<int>(added.size()) - 1);
  shown_.insert(shown_.end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
  endInsertRows();
  return true;
}

const DeviceRow* DeviceListModel::RowAt(int row) const {
  if (row < 0 || static_cast<std::size_t>(row) >= shown_.size()) return nullptr;
  return shown_[static_cast<std::size_t>(row)].get();
}
