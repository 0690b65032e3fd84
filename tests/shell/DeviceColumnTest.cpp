// The Device column: what each device says about itself, filled in as the
// identity probe learns it, in the main list and the open New Devices window,
// always as plain text, without disturbing the person's place in the list.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QDialog>
#include <QHeaderView>
#include <QHelpEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTextDocument>
#include <QToolTip>
#include <cstdio>
#include <map>

#include "WindowHarness.h"
#include "scan/SweepController.h"
#include "windows/DeviceListModel.h"
#include "windows/NewDevicesWindow.h"

namespace {

constexpr int kDevice = DeviceListModel::kDevice;

DeviceIdentity Hostile() {
  DeviceIdentity identity;
  identity.Set(DeviceField::Name, "<img src=x>");
  identity.Set(DeviceField::Title, "<a href=\"http://evil.example/\">click</a>");
  identity.Set(DeviceField::Server, "Lab-httpd/1.0 & <b>co</b>");
  identity.Set(DeviceField::Dns, "cam1.lab.example");
  return identity;
}

DeviceIdentity Camera(const std::string& name, const std::string& model = {}) {
  DeviceIdentity identity;
  identity.Set(DeviceField::Name, name);
  identity.Set(DeviceField::Model, model);
  identity.Set(DeviceField::Title, name + " login");
  return identity;
}

std::string Mac(int n) {
  char text[18];
  std::snprintf(text, sizeof text, "00:1B:21:3C:%02X:%02X", (n >> 8) & 0xff, n & 0xff);
  return text;
}

// Files answers of the running sweep and shows them, as the controller does.
void File(WindowHarness& harness, const std::vector<std::pair<std::string, std::string>>& answers,
          bool findNewDevices = false) {
  DeviceLists& lists = harness.Window().Controller().lists;
  for (const auto& [address, mac] : answers) lists.FileAnswer(address, mac, findNewDevices);
  harness.Window().DisplayChanged();
}

TEST(DeviceColumn, ShowsTheBestNameAndTheDetailsAsPlainText) {
  WindowHarness harness;
  harness.Show();
  harness.BeginSweepWithoutWorkers();
  ASSERT_TRUE(harness.identity.learnt);
  harness.AddDevice("192.168.1.64", "0A:C5:D2:E1:00:11", 2);
  harness.AddDevice("192.168.1.64", "0A:C5:D2:E1:00:12", 2);
  harness.AddDevice("192.168.1.20", "00:1B:21:3C:00:30");
  QTableView* list = harness.List();
  const QAbstractItemModel* model = list->model();
  ASSERT_EQ(model->columnCount(), 4);
  EXPECT_EQ(model->headerData(kDevice, Qt::Horizontal).toString(), QStringLiteral("Device"));
  EXPECT_TRUE(model->index(0, kDevice).data().toString().isEmpty());

  const DeviceIdentity hostile = Hostile();
  const DeviceIdentity camera = Camera("Gate camera", "VX-200");
  harness.identity.learnt("192.168.1.20", hostile);
  harness.identity.learnt("192.168.1.64", camera);
  Settle();

  const struct {
    const DeviceIdentity& identity;
    std::string device;
    std::string addressTip;
  } rows[] = {{hostile, "<img src=x>", hostile.Details()},
              {camera, "Gate camera (VX-200)", "2 devices answer at 192.168.1.64\n" + camera.Details()},
              {camera, "Gate camera (VX-200)", "2 devices answer at 192.168.1.64\n" + camera.Details()}};
  for (int row = 0; row < 3; ++row) {
    const auto& expected = rows[row];
    EXPECT_EQ(model->index(row, kDevice).data().toString().toStdString(), expected.device) << row;
    for (int column = 0; column < 4; ++column) {
      const QVariant tip = model->index(row, column).data(Qt::ToolTipRole);
      EXPECT_EQ(ShownText(tip), column == 0 ? expected.addressTip : expected.identity.Details())
          << row << "," << column;
      // Escaped markup: Qt takes it as rich text and shows the characters themselves.
      const QString raw = tip.toString();
      EXPECT_TRUE(Qt::mightBeRichText(raw)) << raw.toStdString();
      for (const char* tag : {"<img", "<a ", "<b>"}) {
        EXPECT_FALSE(raw.contains(QLatin1String(tag))) << raw.toStdString();
      }
    }
  }
  EXPECT_NE(ShownText(model->index(0, 2).data(Qt::ToolTipRole)).find("Page title: <a href=\"http://evil.example/\">"),
            std::string::npos);

  // And that is what the list shows when the pointer rests on the row.
  const QRect cell = list->visualRect(model->index(0, kDevice));
  QHelpEvent help(QEvent::ToolTip, cell.center(), list->viewport()->mapToGlobal(cell.center()));
  QCoreApplication::sendEvent(list->viewport(), &help);
  EXPECT_EQ(QToolTip::text(), model->index(0, kDevice).data(Qt::ToolTipRole).toString());
  QToolTip::hideText();
}

// A full list, scrolled down, one row selected: identities arriving (the
// selected row's among them) leave the selection and the scroll position as
// they were, and the view is never reset.
TEST(DeviceColumn, SelectionAndScrollPositionSurviveIdentitiesArriving) {
  WindowHarness harness;
  harness.Show();
  harness.BeginSweepWithoutWorkers();
  std::vector<std::pair<std::string, std::string>> answers;
  for (int host = 1; host <= 200; ++host) answers.emplace_back("192.168.1." + std::to_string(host), Mac(host));
  File(harness, answers);
  QTableView* list = harness.List();
  QAbstractItemModel* model = list->model();
  ASSERT_EQ(model->rowCount(), 200);
  list->selectRow(150);
  list->scrollTo(model->index(150, 0), QAbstractItemView::PositionAtCenter);
  Settle();
  const int scrolled = list->verticalScrollBar()->value();
  ASSERT_GT(scrolled, 0);
  const QSignalSpy resets(model, &QAbstractItemModel::modelReset);
  const QSignalSpy layouts(model, &QAbstractItemModel::layoutChanged);

  for (const int host : {151, 150, 152, 3, 200}) {
    harness.identity.learnt("192.168.1." + std::to_string(host), Camera("Camera " + std::to_string(host)));
    Settle();
  }
  EXPECT_EQ(resets.count(), 0);
  EXPECT_EQ(layouts.count(), 0);
  EXPECT_EQ(list->verticalScrollBar()->value(), scrolled);
  const QModelIndexList selected = list->selectionModel()->selectedRows();
  ASSERT_EQ(selected.size(), 1);
  EXPECT_EQ(selected.front().row(), 150);
  EXPECT_EQ(list->currentIndex().row(), 150);
  EXPECT_EQ(model->index(150, kDevice).data().toString(), QStringLiteral("Camera 151"));
  EXPECT_EQ(model->index(2, kDevice).data().toString(), QStringLiteral("Camera 3"));
  EXPECT_TRUE(model->index(3, kDevice).data().toString().isEmpty());
}

// The Device column ends at the list's right edge at the window's default
// size, beside the three columns as they always were, wide enough to read.
TEST(DeviceColumn, VisibleToTheListsRightEdgeAtTheDefaultSize) {
  WindowHarness harness;
  harness.Show();
  QTableView* list = harness.List();
  QHeaderView* header = list->horizontalHeader();
  EXPECT_TRUE(header->stretchLastSection());
  EXPECT_EQ(list->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  const int right = header->sectionViewportPosition(kDevice) + header->sectionSize(kDevice);
  EXPECT_EQ(right, list->viewport()->width());
  EXPECT_GE(header->sectionSize(kDevice), 10 * list->fontMetrics().averageCharWidth())
      << "columns " << header->sectionSize(0) << " " << header->sectionSize(1) << " " << header->sectionSize(2) << " "
      << header->sectionSize(kDevice) << " of " << list->viewport()->width() << " min " << header->minimumSectionSize()
      << " avg " << list->fontMetrics().averageCharWidth();
}

// New devices of the sweep that just ended are shown while their identities
// are still arriving: the open window's rows fill in, known by MAC (or by
// address without one), in their order, with the selection kept.
TEST(DeviceColumn, TheOpenNewDevicesWindowFillsIn) {
  WindowHarness harness;
  harness.Show();
  harness.BeginSweepWithoutWorkers();
  File(harness, {{"192.168.1.20", "00:1B:21:3C:00:30"}, {"192.168.1.3", "0A:C5:D2:E1:00:11"}, {"192.168.1.30", ""}},
       true);
  std::map<std::string, std::string> before, after;
  int selectedAfter = -1;
  harness.inWindow = [&](QDialog& dialog) {
    auto* window = qobject_cast<NewDevicesWindow*>(&dialog);
    ASSERT_NE(window, nullptr);
    const QAbstractItemModel* model = window->List()->model();
    ASSERT_EQ(model->columnCount(), 4);
    EXPECT_EQ(model->headerData(kDevice, Qt::Horizontal).toString(), QStringLiteral("Device"));
    const auto devices = [model] {
      std::map<std::string, std::string> shown;
      for (int row = 0; row < model->rowCount(); ++row) {
        shown[model->index(row, 0).data().toString().toStdString()] =
            model->index(row, kDevice).data().toString().toStdString();
      }
      return shown;
    };
    before = devices();
    window->List()->selectRow(1);
    harness.identity.learnt("192.168.1.20", Camera("Lab NVR", "NV-1600"));
    harness.identity.learnt("192.168.1.30", Camera("Answered without a MAC"));
    Settle();
    after = devices();
    selectedAfter = window->List()->selectionModel()->selectedRows().value(0).row();
  };
  harness.Window().OpenNewDevices();
  EXPECT_EQ(harness.dialogs, std::vector<std::string>{"NewDevicesWindow"});
  EXPECT_EQ(before,
            (std::map<std::string, std::string>{{"192.168.1.30", ""}, {"192.168.1.20", ""}, {"192.168.1.3", ""}}));
  EXPECT_EQ(after, (std::map<std::string, std::string>{{"192.168.1.30", "Answered without a MAC"},
                                                       {"192.168.1.20", "Lab NVR (NV-1600)"},
                                                       {"192.168.1.3", ""}}));
  EXPECT_EQ(selectedAfter, 1);

  // Closed, it hears of nothing more; the main list still does.
  harness.identity.learnt("192.168.1.3", Camera("Back office DVR", "BD-800"));
  Settle();
  const QAbstractItemModel* model = harness.List()->model();
  bool found = false;
  for (int row = 0; row < model->rowCount(); ++row) {
    if (model->index(row, 0).data().toString() != QStringLiteral("192.168.1.3")) continue;
    found = true;
    EXPECT_EQ(model->index(row, kDevice).data().toString(), QStringLiteral("Back office DVR (BD-800)"));
  }
  EXPECT_TRUE(found);
}

}  // namespace
