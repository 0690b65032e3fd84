// The device list with many rows: sorted by a header click (addresses as
// numbers), narrowed by the filter, every click reaching the device shown
// under it, and the bar that shares the width between the list and the pane.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QLineEdit>
#include <QTableView>
#include <QTest>
#include <string>
#include <vector>

#include "WindowHarness.h"
#include "scan/SweepController.h"
#include "windows/DeviceListModel.h"

namespace {

constexpr int kAddress = DeviceListModel::kAddress;
constexpr int kMac = DeviceListModel::kMac;

std::vector<std::string> Column(WindowHarness& harness, int column) {
  std::vector<std::string> texts;
  const QAbstractItemModel* model = harness.List()->model();
  for (int row = 0; row < model->rowCount(); ++row) {
    texts.push_back(model->index(row, column).data().toString().toStdString());
  }
  return texts;
}

void ClickHeader(WindowHarness& harness, int column) {
  QHeaderView* header = harness.List()->horizontalHeader();
  const int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
}

// Devices in several /24s and one heard by its MAC alone, filed in no order,
// one with a name of its own.
struct Fleet {
  explicit Fleet(WindowHarness& harness) {
    harness.Show();
    harness.BeginSweepWithoutWorkers();
    for (const auto& [address, mac] : kDevices) harness.AddDevice(address, mac);
    DeviceLists& lists = harness.Window().Controller().lists;
    lists.File("", "0A:C5:D2:E1:00:99", false);
    lists.RebuildDisplayQ();
    harness.Window().DisplayChanged();
    DeviceIdentity gate;
    gate.Set(DeviceField::Name, "Gate Camera");
    if (lists.SetIdentity("10.0.1.5", gate)) harness.Window().IdentityChanged();
  }
  static constexpr std::pair<const char*, const char*> kDevices[] = {{"10.0.0.10", "00:1B:21:3C:00:01"},
                                                                     {"10.0.1.5", "00:1B:21:3C:00:07"},
                                                                     {"10.0.0.9", "00:1B:21:3C:00:05"},
                                                                     {"9.255.0.1", "0A:C5:D2:E1:00:11"}};
};

TEST(ListView, AddressesSortAsNumbersAndEitherWayTheRowsWithoutOneComeLast) {
  WindowHarness harness;
  Fleet fleet(harness);
  EXPECT_EQ(harness.List()->horizontalHeader()->sortIndicatorSection(), kAddress);
  const std::vector<std::string> ascending = {"9.255.0.1", "10.0.0.9", "10.0.0.10", "10.0.1.5", ""};
  EXPECT_EQ(Column(harness, kAddress), ascending);
  ClickHeader(harness, kAddress);
  EXPECT_EQ(Column(harness, kAddress),
            (std::vector<std::string>{"10.0.1.5", "10.0.0.10", "10.0.0.9", "9.255.0.1", ""}));
  ClickHeader(harness, kMac);
  EXPECT_EQ(Column(harness, kMac),
            (std::vector<std::string>{"00:1B:21:3C:00:01", "00:1B:21:3C:00:05", "00:1B:21:3C:00:07",
                                      "0A:C5:D2:E1:00:11", "0A:C5:D2:E1:00:99"}));
  // A device filed while the list is sorted by MAC takes its place there.
  harness.AddDevice("10.0.2.1", "00:1B:21:3C:00:06");
  EXPECT_EQ(Column(harness, kMac)[2], "00:1B:21:3C:00:06");
  ClickHeader(harness, kAddress);
  EXPECT_EQ(Column(harness, kAddress),
            (std::vector<std::string>{"9.255.0.1", "10.0.0.9", "10.0.0.10", "10.0.1.5", "10.0.2.1", ""}));
}

TEST(ListView, TheFilterLooksInAddressMacMakerAndNameWithoutRegardToCase) {
  WindowHarness harness;
  Fleet fleet(harness);
  auto* filter = harness.Control<QLineEdit>("FILTER");
  const struct {
    const char* text;
    std::vector<std::string> shown;
  } cases[] = {
      {"10.0.0", {"10.0.0.9", "10.0.0.10"}},
      {"0a:c5", {"9.255.0.1", ""}},
      {"intel corp", {"10.0.0.9", "10.0.0.10", "10.0.1.5"}},
      {"gate CAMERA", {"10.0.1.5"}},
      {"nothing like it", {}},
      {"", {"9.255.0.1", "10.0.0.9", "10.0.0.10", "10.0.1.5", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    filter->setText(QString::fromLatin1(c.text));
    EXPECT_EQ(Column(harness, kAddress), c.shown);
  }
  // A device filed while the filter is on shows only when it matches.
  filter->setText(QStringLiteral("10.0.0"));
  harness.AddDevice("10.0.0.200", "00:1B:21:3C:00:08");
  harness.AddDevice("10.1.0.1", "00:1B:21:3C:00:09");
  EXPECT_EQ(Column(harness, kAddress), (std::vector<std::string>{"10.0.0.9", "10.0.0.10", "10.0.0.200"}));
}

TEST(ListView, ClicksOnASortedFilteredListReachTheDeviceShown) {
  WindowHarness harness;
  Fleet fleet(harness);
  ClickHeader(harness, kMac);
  ClickHeader(harness, kMac);  // descending
  harness.Control<QLineEdit>("FILTER")->setText(QStringLiteral("00:1b"));
  ASSERT_EQ(Column(harness, kMac),
            (std::vector<std::string>{"00:1B:21:3C:00:07", "00:1B:21:3C:00:05", "00:1B:21:3C:00:01"}));

  MenuPerson person;
  person.choice = "Copy MAC Address to Clipboard";
  RightClick(harness, 1);
  ASSERT_EQ(person.shown, 1);
  EXPECT_EQ(person.offered.front().text, "Launch browser .. http://10.0.0.9");
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "00:1B:21:3C:00:05");
  EXPECT_EQ(harness.Window().ShownRow(0)->SIPADDRESS, "10.0.1.5");

  // The tooltip and the colours of a row are those of its own device.
  const QAbstractItemModel* model = harness.List()->model();
  EXPECT_NE(ShownText(model->index(0, DeviceListModel::kDevice).data(Qt::ToolTipRole)).find("Gate Camera"),
            std::string::npos);
  EXPECT_FALSE(model->index(1, DeviceListModel::kDevice).data(Qt::ToolTipRole).isValid());

  // A double click on a row of the page-less kind (no IPv4 address) shows no page.
  harness.Control<QLineEdit>("FILTER")->setText(QStringLiteral("E1:00:99"));
  ASSERT_EQ(Column(harness, kAddress), (std::vector<std::string>{""}));
  const QPoint cell = harness.List()->visualRect(model->index(0, 0)).center();
  QTest::mouseDClick(harness.List()->viewport(), Qt::LeftButton, {}, cell);
  EXPECT_TRUE(harness.messages.shown.empty());
  EXPECT_FALSE(harness.Window().BrowserShowing());
}

// Dragging the bar moves the boundary between the list and the pane; neither
// gets narrower than its least, and a wider window keeps the share dragged to.
TEST(ListView, TheBarBetweenListAndPaneSharesTheWidth) {
  WindowHarness harness;
  harness.Show();
  QWidget* bar = harness.Control("SPLITBAR");
  QWidget* list = harness.List();
  QWidget* pane = harness.Control("MAINIMAGE");
  const int listWas = list->width();
  const int paneWas = pane->width();
  const int gap = pane->x() - (list->x() + list->width());
  const int margin = harness.Window().width() - (pane->x() + pane->width());
  const auto drag = [&](int dx) {
    const QPoint middle(bar->width() / 2, bar->height() / 2);
    QTest::mousePress(bar, Qt::LeftButton, {}, middle);
    QMouseEvent move(QEvent::MouseMove, QPointF(middle + QPoint(dx, 0)),
                     bar->mapToGlobal(QPointF(middle + QPoint(dx, 0))), Qt::NoButton, Qt::LeftButton, {});
    QCoreApplication::sendEvent(bar, &move);
    QTest::mouseRelease(bar, Qt::LeftButton, {}, middle + QPoint(dx, 0));
    Settle();
  };
  const auto expectSplit = [&](int listWidth, const char* why) {
    SCOPED_TRACE(why);
    EXPECT_EQ(list->width(), listWidth);
    EXPECT_EQ(pane->x(), list->x() + list->width() + gap);
    EXPECT_EQ(harness.Window().width() - (pane->x() + pane->width()), margin);
    EXPECT_EQ(harness.Control("IMAGE_BYSHOWALL")->geometry().right(), list->geometry().right());
  };

  drag(60);
  expectSplit(listWas + 60, "dragged right");
  EXPECT_EQ(pane->width(), paneWas - 60);
  drag(-500);
  expectSplit(listWas, "never narrower than designed");
  drag(5000);
  expectSplit(listWas + paneWas - paneWas / 2, "the pane keeps half its width");

  drag(-(paneWas / 2) + 100);
  const int dragged = list->width();
  const double share = static_cast<double>(dragged) / (dragged + pane->width());
  harness.Window().resize(harness.Window().width() + 400, harness.Window().height());
  Settle();
  EXPECT_NEAR(static_cast<double>(list->width()) / (list->width() + pane->width()), share, 0.01);
  EXPECT_EQ(harness.Window().width() - (pane->x() + pane->width()), margin);
}

}  // namespace
