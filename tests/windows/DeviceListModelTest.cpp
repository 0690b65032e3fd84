// The list's model follows its rows by telling its views what changed (rows
// removed, redrawn, new ones inserted at its end), never resetting them;
// Qt's model tester checks every step, and a sorted, filtered proxy over it
// stays in order.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <string>
#include <vector>

#include "windows/DeviceListModel.h"
#include "windows/DeviceListProxy.h"

namespace {

// Fails the test on what the model tester reports.
class TesterWarnings {
 public:
  // The previous handler is kept and reinstalled on destruction; the tester's Warning mode routes
  // its findings through Handle.
  TesterWarnings() : previous_(qInstallMessageHandler(&TesterWarnings::Handle)) {}
  ~TesterWarnings() { qInstallMessageHandler(previous_); }

 private:
  static void Handle(QtMsgType type, const QMessageLogContext&, const QString& text) {
    // Debug and info messages pass; warnings, critical and fatal messages each fail the test.
    if (type != QtDebugMsg && type != QtInfoMsg) ADD_FAILURE() << text.toStdString();
  }
  QtMessageHandler previous_;
};

// Only the address and MAC are set; every other field keeps its default.
DeviceRow Row(const std::string& address, const std::string& mac) {
  DeviceRow row;
  row.SetAddress(address);
  row.SMAC = mac;
  return row;
}

// Joins the first two columns with a space, the same format Texts builds, so the two can be
// compared directly.
std::vector<std::string> Shown(const QAbstractItemModel& model) {
  std::vector<std::string> shown;
  for (int row = 0; row < model.rowCount(); ++row) {
    shown.push_back(model.index(row, 0).data().toString().toStdString() + " " +
                    model.index(row, 1).data().toString().toStdString());
  }
  return shown;
}

std::vector<std::string> Texts(const std::vector<DeviceRow>& rows) {
  std::vector<std::string> texts;
  for (const DeviceRow& row : rows) texts.push_back(row.SIPADDRESS + " " + row.SMAC);
  return texts;
}

const DeviceRow kA = Row("10.0.0.1", "00:00:00:00:00:0A");
const DeviceRow kB = Row("10.0.0.2", "00:00:00:00:00:0B");
const DeviceRow kC = Row("10.0.0.3", "00:00:00:00:00:0C");
const DeviceRow kD = Row("10.0.0.4", "00:00:00:00:00:0D");
// kBMoved has kB's MAC at another address; the cases expect it to be removed and inserted, not
// redrawn.
const DeviceRow kBMoved = Row("10.0.0.9", "00:00:00:00:00:0B");
const DeviceRow kNoMac = Row("10.0.5.1", "");

// In "added between", new rows are appended at the end with one insert. In "in another order", a
// reordering sends no signal. Only the duplicate case "two alike" falls back to a reset.
TEST(DeviceListModel, FollowsItsRowsWithInsertsRemovalsAndRedraws) {
  DeviceRow named = kC;
  named.identity.Set(DeviceField::Name, "Gate camera");
  DeviceRow shared = kC;
  shared.sharing = 2;
  const struct {
    const char* what;
    std::vector<DeviceRow> before, after;
    std::vector<DeviceRow> shown;  // in the model's own order
    int inserts, removals, redraws, resets;
  } cases[] = {
      {"from nothing", {}, {kA, kB, kC}, {kA, kB, kC}, 1, 0, 0, 0},
      {"added at the end", {kA, kB}, {kA, kB, kC, kD}, {kA, kB, kC, kD}, 1, 0, 0, 0},
      {"added between, shown at the end", {kA, kD}, {kA, kB, kC, kD}, {kA, kD, kB, kC}, 1, 0, 0, 0},
      {"added here and there", {kB, kD}, {kA, kB, kC, kD, kNoMac}, {kB, kD, kA, kC, kNoMac}, 1, 0, 0, 0},
      {"one gone", {kA, kB, kC}, {kA, kC}, {kA, kC}, 0, 1, 0, 0},
      {"all gone", {kA, kB, kC}, {}, {}, 0, 1, 0, 0},
      {"moved to another address", {kA, kB, kC}, {kA, kC, kBMoved}, {kA, kC, kBMoved}, 1, 1, 0, 0},
      {"gone and added", {kA, kB}, {kB, kC}, {kB, kC}, 1, 1, 0, 0},
      {"a name arrived", {kA, kB, kC}, {kA, kB, named}, {kA, kB, named}, 0, 0, 1, 0},
      {"a second device at its address", {kA, kC}, {kA, shared}, {kA, shared}, 0, 0, 1, 0},
      {"in another order", {kA, kB, kC}, {kC, kA, kB}, {kA, kB, kC}, 0, 0, 0, 0},
      {"nothing new", {kA, kB}, {kA, kB}, {kA, kB}, 0, 0, 0, 0},
      {"two alike", {kA}, {kA, kA}, {kA, kA}, 0, 0, 0, 1},
      {"two alike, then one", {kA, kA}, {kA}, {kA}, 0, 1, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TesterWarnings warnings;
    std::vector<DeviceRow> rows = c.before;
    DeviceListModel model(rows);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
    QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removals(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy redraws(&model, &QAbstractItemModel::dataChanged);
    // The vector the model was built over is refilled, and Refresh is what brings the model up to
    // date with it.
    rows = c.after;
    model.Refresh();
    EXPECT_EQ(Shown(model), Texts(c.shown));
    EXPECT_EQ(inserts.count(), c.inserts);
    EXPECT_EQ(removals.count(), c.removals);
    EXPECT_EQ(redraws.count(), c.redraws);
    EXPECT_EQ(model.Resets(), static_cast<std::size_t>(c.resets));
    // After a redraw, the row's stored identity must be the new one, not merely signalled.
    if (c.redraws > 0) {
      EXPECT_EQ(model.RowAt(static_cast<int>(c.shown.size()) - 1)->identity, c.shown.back().identity);
    }
  }
}

// A sorted and filtered proxy places the rows filed among the others.
TEST(DeviceListModel, AProxyOverItKeepsItsOrderAsRowsArrive) {
  TesterWarnings warnings;
  std::vector<DeviceRow> rows;
  DeviceListModel model(rows);
  DeviceListProxy proxy(model);
  QAbstractItemModelTester tester(&proxy, QAbstractItemModelTester::FailureReportingMode::Warning);
  proxy.sort(DeviceListModel::kAddress, Qt::DescendingOrder);
  proxy.SetFilter("10.0.0");
  QSignalSpy resets(&proxy, &QAbstractItemModel::modelReset);
  for (const DeviceRow& row : {kB, kNoMac, kD, kA, Row("10.0.0.10", "00:00:00:00:00:10"), kC}) {
    rows.push_back(row);
    model.Refresh();
  }
  EXPECT_EQ(Shown(proxy), (std::vector<std::string>{"10.0.0.10 00:00:00:00:00:10", "10.0.0.4 00:00:00:00:00:0D",
                                                    "10.0.0.3 00:00:00:00:00:0C", "10.0.0.2 00:00:00:00:00:0B",
                                                    "10.0.0.1 00:00:00:00:00:0A"}));
  EXPECT_EQ(resets.count(), 0);
  // Model row 1 is kNoMac, the second row pushed, which the filter hides, so ShownRow gives -1.
  // Proxy index 5 is past the five rows shown.
  EXPECT_EQ(proxy.RowAt(1)->SMAC, kD.SMAC);
  EXPECT_EQ(proxy.ShownRow(1), -1);  // 10.0.5.1: filtered out
  EXPECT_EQ(proxy.RowAt(5), nullptr);
}

}  // namespace
