// What the lab's devices say about themselves, as the program's window shows
// it after a sweep on the installer's computer of a lab of the test's own: the
// window's own identity probe (WS-Discovery, the web pages on 80 and 443, the
// lab's DNS), the Device column and its tooltips, the misbehaving device costing
// no more than the budget, and the list saved from the row menu and compared,
// after a device joined the lab, in the New Devices window, which also fills
// in while it is open.
//
// The test moves itself into the lab's computer before it makes any thread,
// and checks that it is there before it presses Start.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTextDocument>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "LabComputer.h"
#include "MenuChoice.h"
#include "WatchedWindow.h"
#include "discovery/IdentityProbe.h"
#include "scan/DeviceListFile.h"
#include "scan/SweepController.h"
#include "support/CsvRecords.h"
#include "support/LabSession.h"
#include "support/LabWidgetsTest.h"
#include "support/RecordingMessagePresenter.h"
#include "support/ScratchFolder.h"
#include "support/TopologyIdentity.h"
#include "toolkit/ProcessFlags.h"
#include "toolkit/widgets/PopupMenucl.h"
#include "windows/DeviceListModel.h"
#include "windows/NewDevicesWindow.h"

namespace {

using std::chrono::milliseconds;

constexpr const char* kSave = "Save list as\u2026";
constexpr const char* kCompare = "Compare with a saved list\u2026";
constexpr int kDevice = DeviceListModel::kDevice;
constexpr int kPing = 1;
constexpr int kArp = 2;
// The probe's deadline is a timer of the event loop, which may run a little
// late on a loaded machine; what arrives is still bounded by it.
constexpr milliseconds kTimerSlack{300};

const LabTopology& Site() { return LabSession::Topology(); }

// Its Device column: its ONVIF name and hardware, else its page's title, else its DNS name.
std::string DeviceText(const LabTopology::Device& d) {
  if (!d.onvifName.empty()) return d.onvifName + " (" + d.onvifHardware + ")";
  if (!d.webTitle.empty()) return d.webTitle;
  return d.hostname;
}

std::string AsRead(const QVariant& tooltip) {
  if (!tooltip.isValid()) return {};
  QTextDocument shown;
  shown.setHtml(tooltip.toString());
  return shown.toPlainText().toStdString();
}

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class WindowIdentityInTheLab : public LabWidgetsTest {
 protected:
  void SetUp() override {
    LabWidgetsTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(OnTheLabComputer()) << "not on the lab's computer: refusing to sweep";
    BYBROWSEREMULATION = 0;
    BYRESTARTASADMIN = 0;
    MainWindow::Options options;
    options.chooseFile = [this](bool save) {
      asked.push_back(save);
      return chosen;
    };
    options.runDialog = [this](QDialog& dialog) {
      dialogs.push_back(dialog.metaObject()->className());
      if (auto* fresh = qobject_cast<NewDevicesWindow*>(&dialog)) newDevices = fresh->Rows();
      if (inDialog) inDialog(dialog);
    };
    window_ = std::make_unique<WatchedWindow>(std::move(options));
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    list_ = window_->findChild<QTableView*>(QStringLiteral("LIST_DISPLAYQ"));
  }
  void TearDown() override { window_.reset(); }

  // A sweep of the range the window proposes (the lab's /24) by method, then
  // the identity probe's end, which comes within its budget of the last answer.
  void Sweep(int method) {
    QTest::mouseClick(window_->findChild<QWidget*>(QStringLiteral("BYSCANMETHOD:RADIO%1").arg(method)), Qt::LeftButton);
    ASSERT_EQ(window_->Controller().state.BYSCANMETHOD, method);
    ASSERT_EQ(window_->Controller().state.SADDRESS_INPUT, Site().firstAddress);
    auto* button = window_->findChild<QPushButton*>(QStringLiteral("STARTBUTTON"));
    window_->identityFinished = false;
    ASSERT_TRUE(OnTheLabComputer());
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return button->text() == QStringLiteral("Start Scan"); }, 60000));
    const milliseconds wait = IdentityProbe::kBudget + milliseconds(2000);
    ASSERT_TRUE(WaitFor([&] { return window_->identityFinished; }, static_cast<int>(wait.count())))
        << "the identity did not finish within " << wait.count() << " ms of the sweep's end";
  }

  int RowOf(const std::string& address, const std::string& mac) const {
    const QAbstractItemModel* model = list_->model();
    for (int row = 0; row < model->rowCount(); ++row) {
      if (model->index(row, 0).data().toString().toStdString() == address &&
          model->index(row, 1).data().toString().toStdString() == mac) {
        return row;
      }
    }
    return -1;
  }

  const DeviceRow* Shown(const std::string& address, const std::string& mac) const {
    for (const DeviceRow& row : window_->Controller().lists.DisplayQ) {
      if (row.SIPADDRESS == address && row.SMAC == mac) return &row;
    }
    return nullptr;
  }

  // Chooses item from the first row's menu, the file dialog answering path.
  void FromTheMenu(const char* item, const std::string& path) {
    ASSERT_GT(list_->model()->rowCount(), 0);
    chosen = path;
    MenuChoice choice(item);
    const QPoint cell = list_->visualRect(list_->model()->index(0, 0)).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, cell, list_->viewport()->mapToGlobal(cell));
    QCoreApplication::sendEvent(list_->viewport(), &event);
  }

  std::unique_ptr<WatchedWindow> window_;
  QTableView* list_ = nullptr;
  std::string chosen;
  std::vector<bool> asked;
  std::vector<std::string> dialogs;
  std::vector<DeviceRow> newDevices;
  std::function<void(QDialog&)> inDialog;
};

// Every device listed reads in the Device column what the topology says it
// tells, with the details in the tooltip; the devices sharing an address and
// those that tell nothing read nothing; the misbehaving device shows its DNS
// name and Server header only, and cost no more than the budget.
TEST_F(WindowIdentityInTheLab, TheDeviceColumnShowsWhatEachDeviceTells) {
  ASSERT_FALSE(Site().OnvifDevices().empty());
  const auto liar = std::find_if(Site().devices.begin(), Site().devices.end(), [](auto& d) { return d.misbehaves; });
  ASSERT_NE(liar, Site().devices.end()) << "no device misbehaves";
  const QAbstractItemModel* model = list_->model();
  for (const int method : {kArp, kPing}) {
    SCOPED_TRACE(method == kArp ? "ARP sweep" : "ping sweep");
    ASSERT_NO_FATAL_FAILURE(Sweep(method));

    std::vector<LabTopology::Device> expected;
    for (const std::vector<LabTopology::Device>& group : Site().AddressGroups()) {
      const bool answers = std::any_of(group.begin(), group.end(), [](const auto& d) { return !d.ignoresPing; });
      if (method == kArp || answers) expected.insert(expected.end(), group.begin(), group.end());
    }
    ASSERT_NE(std::find_if(expected.begin(), expected.end(), [](auto& d) { return d.sharesAddress; }), expected.end());
    std::vector<int> deviceRows;
    for (const LabTopology::Device& d : expected) {
      SCOPED_TRACE(d.name + " " + d.ip + " " + d.mac);
      const int row = RowOf(d.ip, d.mac);
      ASSERT_GE(row, 0) << "not listed";
      deviceRows.push_back(row);
      // A device that answers SSDP or mDNS too says more than the topology models.
      if (!d.saysMore) {
        EXPECT_EQ(model->index(row, kDevice).data().toString().toStdString(), DeviceText(d));
        EXPECT_EQ(AsRead(model->index(row, kDevice).data(Qt::ToolTipRole)), TopologyIdentity(d).Details());
      }
      const DeviceRow* shown = Shown(d.ip, d.mac);
      ASSERT_NE(shown, nullptr);
      EXPECT_EQ(Modelled(shown->identity, d, TopologyIdentity(d)), TopologyIdentity(d));
      if (d.sharesAddress) {
        EXPECT_TRUE(shown->identity.Empty()) << "the topology gives a shared address nothing to tell";
        EXPECT_EQ(AsRead(model->index(row, 0).data(Qt::ToolTipRole)),
                  std::to_string(shown->sharing) + " devices answer at " + d.ip);
      }
    }
    // The router's row and the computer's own tell their DNS names at most.
    for (int row = 0; row < model->rowCount(); ++row) {
      if (std::find(deviceRows.begin(), deviceRows.end(), row) != deviceRows.end()) continue;
      const std::string address = model->index(row, 0).data().toString().toStdString();
      const DeviceRow* shown = Shown(address, model->index(row, 1).data().toString().toStdString());
      ASSERT_NE(shown, nullptr) << address;
      DeviceIdentity named;
      named.Set(DeviceField::Dns, shown->identity.Get(DeviceField::Dns));
      EXPECT_EQ(shown->identity, named) << address;
      if (named.Get(DeviceField::Dns).empty()) continue;
      const bool known = std::any_of(Site().names.begin(), Site().names.end(), [&](auto& n) {
        return !n.alias && n.name == named.Get(DeviceField::Dns) && n.address == address;
      });
      EXPECT_TRUE(known) << address << " is named " << named.Get(DeviceField::Dns);
    }

    // The misbehaving device: its DNS name and the lab's Server header, nothing more.
    const DeviceRow* hostile = Shown(liar->ip, liar->mac);
    ASSERT_NE(hostile, nullptr);
    DeviceIdentity plain;
    plain.Set(DeviceField::Server, Site().webServer);
    plain.Set(DeviceField::Dns, liar->hostname);
    EXPECT_EQ(Modelled(hostile->identity, *liar, plain), plain);

    const SweepController::SweepReport& report = window_->Controller().LastSweep();
    EXPECT_NE(report.lastIdentity, std::chrono::steady_clock::time_point{}) << "nothing was learnt";
    EXPECT_LE(report.lastIdentity - report.lastAnswer, IdentityProbe::kBudget + kTimerSlack);
    EXPECT_LE(window_->identityFinishedAt - report.lastAnswer, IdentityProbe::kBudget + kTimerSlack);
    std::printf("%s: last identity %lld ms, identity finished %lld ms after the last answer\n",
                method == kArp ? "ARP" : "ping",
                static_cast<long long>(
                    std::chrono::duration_cast<milliseconds>(report.lastIdentity - report.lastAnswer).count()),
                static_cast<long long>(
                    std::chrono::duration_cast<milliseconds>(window_->identityFinishedAt - report.lastAnswer).count()));
  }

  // "Show All" off and on again: the makers' devices alone, then every device,
  // each still showing what it told.
  for (const bool all : {false, true}) {
    QTest::mouseClick(window_->findChild<QWidget*>(QStringLiteral("REGION_BYSHOWALL")), Qt::LeftButton);
    ASSERT_EQ(window_->Controller().lists.BYSHOWALL, all ? 1 : 0);
    for (const LabTopology::Device& d : Site().OnSubnet()) {
      if (d.ignoresPing || (!all && !d.maker)) continue;
      const int row = RowOf(d.ip, d.mac);
      ASSERT_GE(row, 0) << d.name << (all ? "" : " is a maker's device");
      if (!d.saysMore) {
        EXPECT_EQ(model->index(row, kDevice).data().toString().toStdString(), DeviceText(d)) << d.name;
      }
    }
  }
}

// The list saved from the row menu as JSON; a device joins the lab; the next
// sweep compared with the saved list shows that device alone as new. A list
// saved as CSV holds what the ONVIF devices told.
TEST_F(WindowIdentityInTheLab, ASavedListComparedAfterADeviceJoined) {
  ScratchFolder folder;
  RecordingMessagePresenter messages;
  ASSERT_NO_FATAL_FAILURE(Sweep(kArp));
  const std::string saved = folder / "before.json";
  ASSERT_NO_FATAL_FAILURE(FromTheMenu(kSave, saved));
  std::vector<DeviceRow> read;
  std::string error;
  ASSERT_TRUE(DeviceListFile::Read(saved, read, error)) << error;
  EXPECT_EQ(read.size(), window_->Controller().lists.DisplayQ.size());

  // As CSV, with the identity's columns.
  const std::string csv = folder / "before.csv";
  ASSERT_NO_FATAL_FAILURE(FromTheMenu(kSave, csv));
  const std::vector<std::vector<std::string>> records = ParseCsv(Contents(csv));
  ASSERT_FALSE(records.empty());
  const std::vector<std::string>& header = records.front();
  const auto column = [&](const char* name) {
    const auto at = std::find(header.begin(), header.end(), name);
    return at == header.end() ? -1 : static_cast<int>(at - header.begin());
  };
  for (const char* name : {"ip", "mac", "name", "model", "title", "server", "dns", "onvif"}) {
    ASSERT_GE(column(name), 0) << name << " is not a column of " << Contents(csv);
  }
  for (const LabTopology::Device& d : Site().OnvifDevices()) {
    SCOPED_TRACE(d.name);
    const auto record = std::find_if(records.begin() + 1, records.end(), [&](const auto& r) {
      return r.size() == header.size() && r[column("ip")] == d.ip && r[column("mac")] == d.mac;
    });
    ASSERT_NE(record, records.end()) << Contents(csv);
    EXPECT_EQ((*record)[column("name")], d.onvifName);
    EXPECT_EQ((*record)[column("model")], d.onvifHardware);
    EXPECT_EQ((*record)[column("title")], d.webTitle);
    EXPECT_EQ((*record)[column("server")], d.webServer);
    EXPECT_EQ((*record)[column("dns")], d.hostname);
    EXPECT_EQ((*record)[column("onvif")], d.onvifEndpoint);
  }
  EXPECT_EQ(asked, (std::vector<bool>{true, true}));

  // A camera joins at a free address, and the next sweep hears it.
  const std::string address = Site().FreeAddress(50);
  const std::string mac = "0A:C5:D2:E1:00:50";
  std::string output;
  ASSERT_EQ(Lab().Lab({"add-device", "newcam", address, mac}, &output), 0) << output;
  ASSERT_NO_FATAL_FAILURE(Sweep(kArp));
  ASSERT_GE(RowOf(address, mac), 0) << "the new camera is not listed";

  ASSERT_NO_FATAL_FAILURE(FromTheMenu(kCompare, saved));
  EXPECT_EQ(asked, (std::vector<bool>{true, true, false}));
  EXPECT_EQ(dialogs, std::vector<std::string>{"NewDevicesWindow"});
  ASSERT_EQ(newDevices.size(), 1u);
  EXPECT_EQ(newDevices[0].SIPADDRESS, address);
  EXPECT_EQ(newDevices[0].SMAC, mac);
  EXPECT_TRUE(messages.shown.empty());
}

// "Look for New Devices": the New Devices window opens at the sweep's end,
// before the devices have told everything; its Device column fills in while it
// is open.
TEST_F(WindowIdentityInTheLab, TheOpenNewDevicesWindowFillsIn) {
  window_->findChild<QCheckBox*>(QStringLiteral("BYFINDNEWDEVICES"))->setChecked(true);
  std::map<std::string, std::string> shown;  // "address MAC": its Device column
  bool finishedWhileOpen = false;
  inDialog = [&](QDialog& dialog) {
    auto* fresh = qobject_cast<NewDevicesWindow*>(&dialog);
    ASSERT_NE(fresh, nullptr);
    fresh->show();
    finishedWhileOpen = WaitFor([&] { return window_->identityFinished; },
                                static_cast<int>((IdentityProbe::kBudget + milliseconds(4000)).count()));
    const QAbstractItemModel* model = fresh->List()->model();
    for (int row = 0; row < model->rowCount(); ++row) {
      shown[model->index(row, 0).data().toString().toStdString() + " " +
            model->index(row, 1).data().toString().toStdString()] =
          model->index(row, kDevice).data().toString().toStdString();
    }
    fresh->close();
  };
  ASSERT_NO_FATAL_FAILURE(Sweep(kArp));
  EXPECT_TRUE(finishedWhileOpen);
  EXPECT_EQ(dialogs, std::vector<std::string>{"NewDevicesWindow"});
  for (const LabTopology::Device& d : Site().OnSubnet()) {
    const auto row = shown.find(d.ip + " " + d.mac);
    ASSERT_NE(row, shown.end()) << d.name << " is not in the New Devices window";
    if (!d.saysMore) {
      EXPECT_EQ(row->second, DeviceText(d)) << d.name;
    }
  }
}

// A sweep started again as soon as the last one ended, while its devices were
// still being asked: the new sweep drops what was outstanding and asks again,
// and every device's row ends up showing all that it tells.
TEST_F(WindowIdentityInTheLab, ASweepStartedWhileTheLastOneIsStillAskingLearnsEverything) {
  QTest::mouseClick(window_->findChild<QWidget*>(QStringLiteral("BYSCANMETHOD:RADIO2")), Qt::LeftButton);
  auto* button = window_->findChild<QPushButton*>(QStringLiteral("STARTBUTTON"));
  ASSERT_TRUE(OnTheLabComputer());
  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return button->text() == QStringLiteral("Start Scan"); }, 60000));
  ASSERT_FALSE(window_->identityFinished) << "nothing was outstanding at the sweep's end";
  ASSERT_NO_FATAL_FAILURE(Sweep(kArp));
  for (const LabTopology::Device& d : Site().OnSubnet()) {
    const int row = RowOf(d.ip, d.mac);
    ASSERT_GE(row, 0) << d.name;
    if (d.saysMore) continue;
    EXPECT_EQ(list_->model()->index(row, kDevice).data().toString().toStdString(), DeviceText(d)) << d.name;
    EXPECT_EQ(AsRead(list_->model()->index(row, kDevice).data(Qt::ToolTipRole)), TopologyIdentity(d).Details())
        << d.name;
  }
}

}  // namespace
