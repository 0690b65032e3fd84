/*
 * Sorts and filters the device list by reading each DeviceRow from the source model instead of the
 * display texts. The filter text is lower-cased once in SetFilter, so a match only has to lower
 * each haystack character. lessThan compares by the clicked column, and rows that tie fall back to
 * address order. The static helpers Matches, HasAddress and AddressKey hold the rules in a form
 * other code can also call.
 */
#include "windows/DeviceListProxy.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "toolkit/kwTools.h"
#include "windows/DeviceListModel.h"

namespace {

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

std::string LowerText(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), Lower);
  return lower;
}

// lowerNeedle must already be lower case, because only the haystack character is lowered before
// comparing.
bool Contains(std::string_view haystack, const std::string& lowerNeedle) {
  const auto found = std::search(haystack.begin(), haystack.end(), lowerNeedle.begin(), lowerNeedle.end(),
                                 [](char a, char b) { return Lower(a) == b; });
  return found != haystack.end();
}

// -1, 0 or 1 by text without regard to case.
int CompareText(std::string_view a, std::string_view b) {
  const auto [ia, ib] =
      std::mismatch(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) { return Lower(x) == Lower(y); });
  // When a ends first it is a prefix of b and sorts before it: "ab" against "abc" gives -1.
  if (ia == a.end()) return ib == b.end() ? 0 : -1;
  if (ib == b.end()) return 1;
  // The lowered characters are compared as unsigned bytes, so characters above 127 sort after
  // ASCII rather than before it.
  return static_cast<unsigned char>(Lower(*ia)) < static_cast<unsigned char>(Lower(*ib)) ? -1 : 1;
}

}  // namespace

DeviceListProxy::DeviceListProxy(DeviceListModel& source, QObject* parent)
    : QSortFilterProxyModel(parent), source_(source) {
  setSourceModel(&source);
  // With this set, changes in the source model re-sort and re-filter the rows without an explicit
  // call.
  setDynamicSortFilter(true);
}

void DeviceListProxy::SetFilter(const std::string& text) {
  std::string lower = LowerText(kwTools::Clip(text));
  // An unchanged filter returns here, so the rows are not filtered again.
  if (lower == filter_) return;
  filter_ = std::move(lower);
  invalidateRowsFilter();
}

const DeviceRow* DeviceListProxy::RowAt(int row) const {
  // Out-of-range rows give nullptr.
  if (row < 0 || row >= rowCount()) return nullptr;
  // mapToSource translates the row from sorted and filtered order into the model's own order.
  return source_.RowAt(mapToSource(index(row, 0)).row());
}

int DeviceListProxy::ShownRow(int source) const {
  const QModelIndex shown = mapFromSource(source_.index(source, 0));
  // mapFromSource gives an invalid index for a row the filter hides.
  return shown.isValid() ? shown.row() : -1;
}

bool DeviceListProxy::HasAddress(const DeviceRow& row) { return !kwTools::Clip(row.SIPADDRESS).empty(); }

std::uint32_t DeviceListProxy::AddressKey(const DeviceRow& row) {
  return Ipv4Address::FromOctets(row.BYADDR).HostOrder();
}

bool DeviceListProxy::Matches(const DeviceRow& row, const std::string& lowerText) {
  // An empty filter accepts the row outright. Without this, std::search would return end for an
  // empty field and hide the row.
  if (lowerText.empty()) return true;
  return Contains(kwTools::Clip(row.ShownAddress()), lowerText) || Contains(kwTools::Clip(row.SMAC), lowerText) ||
         Contains(kwTools::Clip(row.SVENDOR), lowerText) || Contains(row.identity.Best(), lowerText);
}

bool DeviceListProxy::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
  // The list is flat, so rows that have a parent are refused.
  if (sourceParent.isValid()) return false;
  const DeviceRow* row = source_.RowAt(sourceRow);
  return row != nullptr && Matches(*row, filter_);
}

bool DeviceListProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const {
  const DeviceRow* a = source_.RowAt(left.row());
  const DeviceRow* b = source_.RowAt(right.row());
  // A missing row sorts before a present one, and two missing rows compare equal.
  if (!a || !b) return a == nullptr && b != nullptr;
  int order = 0;
  switch (left.column()) {
    case DeviceListModel::kMac:
      order = CompareText(kwTools::Clip(a->SMAC), kwTools::Clip(b->SMAC));
      break;
    case DeviceListModel::kDescription:
      order = CompareText(kwTools::Clip(a->SVENDOR), kwTools::Clip(b->SVENDOR));
      break;
    case DeviceListModel::kDevice:
      order = CompareText(a->identity.Best(), b->identity.Best());
      break;
    default:
      break;
  }
  // The address column and any other column leave order at 0, so they fall through to the address
  // comparison below.
  if (order != 0) return order < 0;
  // By address: the rows without one last whichever way the list is sorted
  // (a descending sort asks with the two swapped).
  const bool hasA = HasAddress(*a);
  const bool hasB = HasAddress(*b);
  // Ascending, with a holding an address and b holding none, this returns true, so a comes first.
  if (hasA != hasB) return sortOrder() == Qt::AscendingOrder ? hasA : hasB;
  if (hasA) return AddressKey(*a) < AddressKey(*b);
  // Two rows without an IPv4 address are ordered by the text of their shown address.
  return CompareText(kwTools::Clip(a->ShownAddress()), kwTools::Clip(b->ShownAddress())) < 0;
}
