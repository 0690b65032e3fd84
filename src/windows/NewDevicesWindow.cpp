#include "windows/NewDevicesWindow.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QPersistentModelIndex>
#include <QPushButton>
#include <QTableView>
#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_map>

#include "toolkit/kwTools.h"
#include "toolkit/widgets/DialogUnits.h"
#include "toolkit/widgets/PopupMenucl.h"
#include "ui_NewDevicesWindow.h"
#include "windows/DeviceListModel.h"
#include "windows/DeviceListProxy.h"
#include "windows/RowListStyle.h"

namespace {
// Column widths of the device lists, in dialog units; the Device column takes
// the rest of the list's width.
constexpr int kColumnWidths[] = {60, 65, 80};
}  // namespace

NewDevicesWindow::NewDevicesWindow(const std::vector<DeviceRow>& rows, QWidget* parent)
    : QDialog(parent), rows_(rows), ui_(std::make_unique<Ui::NewDevicesWindow>()) {
  std::stable_sort(rows_.begin(), rows_.end(),
                   [](const DeviceRow& a, const DeviceRow& b) { return a.DWADDR() < b.DWADDR(); });

  ui_->setupUi(this);
  DialogUnits::Apply(this);
  setFixedSize(size());

  model_ = new DeviceListModel(rows_, this);
  proxy_ = new DeviceListProxy(*model_, this);
  QTableView* list = ui_->LIST_NEWDEVICEQ;
  list->setModel(proxy_);
  list->horizontalHeader()->setSortIndicator(DeviceListModel::kAddress, Qt::AscendingOrder);
  list->setSortingEnabled(true);
  // The widths were chosen for a narrow font: a column is never narrower than its text.
  const QAbstractItemView* view = list;  // the table view keeps its own hint protected
  for (int column = 0; column < static_cast<int>(std::size(kColumnWidths)); ++column) {
    list->setColumnWidth(column, std::max(DialogUnits::X(kColumnWidths[column]), view->sizeHintForColumn(column)));
  }
  // The stretched Device column never shrinks below the size it had before:
  // from nothing, it ends at the list's edge.
  list->horizontalHeader()->resizeSection(DeviceListModel::kDevice, list->horizontalHeader()->minimumSectionSize());
  RowListStyle::Apply(list);

  connect(list, &QWidget::customContextMenuRequested, this, &NewDevicesWindow::ShowMenu);
  connect(ui_->CLOSEBUTTON, &QPushButton::clicked, this, &QDialog::accept);
}

NewDevicesWindow::~NewDevicesWindow() = default;

QTableView* NewDevicesWindow::List() const { return ui_->LIST_NEWDEVICEQ; }

void NewDevicesWindow::TakeIdentities(const std::vector<DeviceRow>& devices) {
  // By look-up: thousands of rows each looked for in thousands of devices
  // would stall the window at every identity that arrives.
  std::unordered_map<std::string_view, const DeviceRow*> byMac;
  std::unordered_map<std::string_view, const DeviceRow*> byAddress;  // the devices without a MAC
  for (const DeviceRow& device : devices) {
    if (device.SMAC.empty()) byAddress.emplace(device.SIPADDRESS, &device);
    else byMac.emplace(device.SMAC, &device);
  }
  bool changed = false;
  for (DeviceRow& row : rows_) {
    const auto& index = row.SMAC.empty() ? byAddress : byMac;
    const auto device = index.find(row.SMAC.empty() ? row.SIPADDRESS : row.SMAC);
    if (device == index.end() || device->second->identity == row.identity) continue;
    row.identity = device->second->identity;
    changed = true;
  }
  if (changed) model_->RowsUpdated();
}

void NewDevicesWindow::ShowMenu(const QPoint& position) {
  const int row = ui_->LIST_NEWDEVICEQ->indexAt(position).row();
  const DeviceRow* device = proxy_->RowAt(row);
  if (!device) return;
  const std::string address = kwTools::Clip(device->SIPADDRESS);
  PopupMenucl menu;
  menu.AddText("Launch browser .. http://" + address);
  menu.AddText("Launch browser .. https://" + address);
  menu.AddSeparator();
  menu.AddText("Copy MAC Address to Clipboard");
  // Identities arriving while the menu is open may sort the rows anew: the
  // choice goes to the row clicked, wherever it is by then.
  const QPersistentModelIndex clicked(proxy_->index(row, 0));
  const long item = menu.Show();
  if (clicked.isValid()) RunMenuItem(clicked.row(), item);
}

void NewDevicesWindow::RunMenuItem(int row, long item) {
  const DeviceRow* device = proxy_->RowAt(row);
  if (!device) return;
  switch (item) {
    case kHttp:
      kwTools().OpenWebPage("http://" + device->SIPADDRESS);
      break;
    case kHttps:
      kwTools().OpenWebPage("https://" + device->SIPADDRESS);
      break;
    case kCopyMac: {
      const std::string mac = kwTools::Clip(device->SMAC);
      if (!mac.empty()) QGuiApplication::clipboard()->setText(QString::fromStdString(mac));
      break;
    }
    default:
      break;
  }
}
