#include "shell/DeviceListActions.h"

#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <algorithm>
#include <optional>

#include "base/UntrustedText.h"
#include "net/AdapterEntry.h"
#include "net/Ipv4Text.h"
#include "scan/DeviceListFile.h"
#include "scan/DeviceLists.h"
#include "scan/IPv4.h"
#include "toolkit/MessageService.h"
#include "toolkit/ProcessFlags.h"
#include "toolkit/widgets/PopupMenucl.h"
#include "windows/NewDevicesWindow.h"

namespace {

constexpr const char* kProduct = "Vantrel";

constexpr const char* kReachItem = "Add a temporary address to reach this device";
constexpr const char* kSaveItem = "Save list as…";
constexpr const char* kCompareItem = "Compare with a saved list…";
constexpr const char* kJsonFilter = "JSON device list (*.json)";
constexpr const char* kCsvFilter = "CSV (*.csv)";

// The popup's items. What Show() returns counts the items offered (separators
// not), so the number of an item depends on which came before it: 1 and 2 the
// browser, 3 emulation, 4 the MAC, then 5 the temporary address when offered,
// then "Save list as…" and "Compare with a saved list…" (5 and 6, or 6 and 7;
// 1 and 2 in the menu beside the rows). Each menu keeps what it offered in order.
enum class MenuItem { LaunchHttp, LaunchHttps, EnableEmulation, CopyMac, AddAddress, SaveList, CompareList };

class OfferedItems {
 public:
  void Add(PopupMenucl& menu, MenuItem item, const std::string& text, unsigned char disabled = 0) {
    menu.AddItem(text, disabled);
    items_.push_back(item);
  }
  // The item Show() returned; nullopt when the menu was dismissed.
  std::optional<MenuItem> Chosen(long number) const {
    if (number < 1 || static_cast<std::size_t>(number) > items_.size()) return std::nullopt;
    return items_[static_cast<std::size_t>(number) - 1];
  }

 private:
  std::vector<MenuItem> items_;
};

void AddListItems(PopupMenucl& menu, OfferedItems& offered) {
  offered.Add(menu, MenuItem::SaveList, kSaveItem);
  offered.Add(menu, MenuItem::CompareList, kCompareItem);
}

// A message box breaks its text at "|"; a file name or a reason keeps its own.
std::string BoxText(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '|') out += "\u00a6";
    else out += c;
  }
  return out;
}

// A chosen file as a message names it: its name only, cleaned, in quotes.
std::string FileNameForBox(const std::string& path) {
  const std::string name = QFileInfo(QString::fromStdString(path)).fileName().toStdString();
  return "\u201c" + BoxText(UntrustedText::Clean(name)) + "\u201d";
}

// The adapter's lists were read together; a made-up one without prefixes is
// taken as the /24 a sweep covers.
int PrefixAt(const AdapterEntry& adapter, std::size_t i) {
  return i < adapter.PREFIXQ.size() ? adapter.PREFIXQ[i] : 24;
}

}  // namespace

DeviceListActions::DeviceListActions(QWidget& parent, const DeviceLists& lists, Window window)
    : parent_(parent), lists_(lists), window_(std::move(window)) {}

std::string DeviceListActions::ListFileName(const std::string& chosen, bool csvChosen) {
  if (chosen.empty() || DeviceListFile::FormatFor(chosen)) return chosen;
  return chosen + (csvChosen ? ".csv" : ".json");
}

// ------------------------------------------------------------------ menus

void DeviceListActions::ShowRowMenu(DeviceRow row) {  // NOLINT(performance-unnecessary-value-param)
  const std::string address = kwTools::Clip(row.SIPADDRESS);
  PopupMenucl menu;
  OfferedItems offered;
  // A device heard without an IPv4 address has no page to open yet.
  const unsigned char noPage = address.empty() ? 1 : 0;
  offered.Add(menu, MenuItem::LaunchHttp, "Launch browser .. http://" + address, noPage);
  offered.Add(menu, MenuItem::LaunchHttps, "Launch browser .. https://" + address, noPage);
  menu.AddSeparator();
  offered.Add(menu, MenuItem::EnableEmulation, "Enable Browser Emulation", BYBROWSEREMULATION == 1 ? 1 : 0);
  menu.AddSeparator();
  offered.Add(menu, MenuItem::CopyMac, "Copy MAC Address to Clipboard");
  if (OutsideChosenAdapter(row)) {
    menu.AddSeparator();
    offered.Add(menu, MenuItem::AddAddress, kReachItem);
  }
  menu.AddSeparator();
  AddListItems(menu, offered);
  const std::optional<MenuItem> chosen = offered.Chosen(menu.Show());
  if (!chosen) return;
  switch (*chosen) {
    case MenuItem::LaunchHttp:
      tools_.OpenWebPage("http://" + address);
      break;
    case MenuItem::LaunchHttps:
      tools_.OpenWebPage("https://" + address);
      break;
    case MenuItem::EnableEmulation:
      window_.enableEmulation();
      break;
    case MenuItem::CopyMac:
      CopyMac(row);
      break;
    case MenuItem::AddAddress:
      AddAddressToReach(row);
      break;
    case MenuItem::SaveList:
      SaveList();
      break;
    case MenuItem::CompareList:
      CompareWithSavedList();
      break;
  }
}

void DeviceListActions::ShowListMenu() {
  PopupMenucl menu;
  OfferedItems offered;
  AddListItems(menu, offered);
  const std::optional<MenuItem> chosen = offered.Chosen(menu.Show());
  if (chosen == MenuItem::SaveList) SaveList();
  else if (chosen == MenuItem::CompareList) CompareWithSavedList();
}

void DeviceListActions::CopyMac(const DeviceRow& row) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard) return;
  clipboard->clear();
  const std::string mac = kwTools::Clip(row.SMAC);
  if (!mac.empty()) clipboard->setText(QString::fromStdString(mac));
}

// ------------------------------------------------ reaching a foreign device

// A device heard on the cable (it has a MAC, or a way of discovery heard it)
// at an address that none of the chosen adapter's networks holds: its pages
// cannot be opened until the adapter has an address of its network too. A
// device a ping found beyond a router has no MAC here and is reached through
// the router already.
bool DeviceListActions::OutsideChosenAdapter(const DeviceRow& row) {
  const AdapterEntry* adapter = window_.chosenAdapter();
  if (!adapter) return false;
  const bool onCable = !kwTools::Clip(row.SMAC).empty() || !row.identity.Get(DeviceField::Methods).empty();
  if (!onCable) return false;
  const auto device = Ipv4Text::ParseNumeric(kwTools::Clip(row.SIPADDRESS));
  if (!device) return false;
  for (std::size_t i = 0; i < adapter->IPADDRESSQ.size(); ++i) {
    const auto own = Ipv4Text::ParseNumeric(adapter->IPADDRESSQ[i]);
    if (own && own->SameNetwork(*device, PrefixAt(*adapter, i))) return false;
  }
  return true;
}

void DeviceListActions::AddAddressToReach(const DeviceRow& row) {
  const std::string device = kwTools::Clip(row.SIPADDRESS);
  const std::string free = window_.proposeFreeAddress(device);
  if (free.empty()) {
    const Octets o = IPv4::ParseIPv4(device);
    const std::string network =
        std::to_string(o[0]) + "." + std::to_string(o[1]) + "." + std::to_string(o[2]) + ".0/24";
    MessageService::Show("No free address was found in " + network + " to reach " + device +
                             ": every address there answered in the last sweep.",
                         kProduct, MessageIcon::Information);
    return;
  }
  window_.addAddress(free);
}

// ------------------------------------------------------------- list files

std::string DeviceListActions::ChooseFile(bool save) {
  if (window_.chooseFile) return window_.chooseFile(save);
  const QString json = QLatin1String(kJsonFilter);
  const QString csv = QLatin1String(kCsvFilter);
  if (!save) {
    return QFileDialog::getOpenFileName(&parent_, QStringLiteral("Compare with a saved list"), {}, json).toStdString();
  }
  QFileDialog dialog(&parent_, QStringLiteral("Save list as"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setNameFilters({json, csv});
  // The dialog adds the suffix before it asks about replacing a file.
  dialog.setDefaultSuffix(QStringLiteral("json"));
  QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog, csv](const QString& filter) {
    dialog.setDefaultSuffix(filter == csv ? QStringLiteral("csv") : QStringLiteral("json"));
  });
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  const std::string chosen = dialog.selectedFiles().front().toStdString();
  std::string path = ListFileName(chosen, dialog.selectedNameFilter() == csv);
  // A name the dialog took as it was ("list.txt") gets its extension here,
  // after the dialog's own question: a file of that name is not replaced unasked.
  if (path != chosen && QFile::exists(QString::fromStdString(path)) &&
      MessageService::Show(FileNameForBox(path) + " already exists. Do you want to replace it?", kProduct,
                           MessageIcon::Question, MessageButtons::YesNo) != MessageAnswer::Yes) {
    return {};
  }
  return path;
}

void DeviceListActions::SaveList() {
  const std::string path = ChooseFile(true);
  if (path.empty()) return;
  std::string error;
  // The rows shown when the dialog closed (a sweep may have added some
  // meanwhile), in address order as numbers: the lists' own order keeps
  // only each /24 in order, and a range sweep spans many.
  std::vector<DeviceRow> rows = lists_.DisplayQ;
  std::stable_sort(rows.begin(), rows.end(), DeviceRow::InAddressOrder);
  if (!DeviceListFile::Write(path, rows, error)) {
    MessageService::Show("The list was not saved: " + BoxText(error) + ".", kProduct, MessageIcon::Warning);
  }
}

// The saved list stands for an earlier sweep: the devices shown now that it
// does not know are the ones "Look for New Devices" would have reported.
void DeviceListActions::CompareWithSavedList() {
  const std::string path = ChooseFile(false);
  if (path.empty()) return;
  std::vector<DeviceRow> earlier;
  std::string error;
  if (!DeviceListFile::Read(path, earlier, error)) {
    MessageService::Show("The list was not compared: " + BoxText(error) + ".", kProduct, MessageIcon::Warning);
    return;
  }
  if (lists_.DisplayQ.empty()) {
    MessageService::Show(
        "The list is empty: start a sweep, then compare what it finds with " + FileNameForBox(path) + ".", kProduct,
        MessageIcon::Information);
    return;
  }
  const std::vector<DeviceRow> fresh = DeviceLists::NewSince(earlier, lists_.DisplayQ);
  if (fresh.empty()) {
    MessageService::Show(
        "No device in the list is new since " + FileNameForBox(path) + ": every device shown is in that saved list.",
        kProduct, MessageIcon::Information);
    return;
  }
  ShowNewDevices(fresh);
}

// ------------------------------------------------------------ New Devices

void DeviceListActions::ShowNewDevices(const std::vector<DeviceRow>& rows) {
  NewDevicesWindow newDevices(rows, &parent_);
  newDevices_.push_back(&newDevices);
  window_.runDialog(newDevices);
  newDevices_.erase(std::find(newDevices_.begin(), newDevices_.end(), &newDevices));
}

void DeviceListActions::TakeIdentities(const std::vector<DeviceRow>& devices) {
  for (NewDevicesWindow* window : newDevices_) window->TakeIdentities(devices);
}
