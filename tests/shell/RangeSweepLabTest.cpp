// The program's window sweeping ranges beyond one /24 on the lab's camera
// VLAN (tools/lab up --vlan): the range typed into the start field, ARP, Start,
// the progress bar moving while the sweep runs and hidden after it, every
// device of the range in the list with its MAC. Then, for a comma list (a /20
// and a dense /24 at the default rate, some 9 s of sending), the list sorted
// by its MAC column through the header and narrowed by the filter field; and
// the whole /16 at 5,000 frames a second typed into the rate box, some 14 s.
//
// The test moves itself into the lab's computer before it makes any thread,
// and checks that it is there before it presses Start.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QHeaderView>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "LabComputer.h"
#include "WatchedWindow.h"
#include "support/LabSession.h"
#include "support/LabWidgetsTest.h"

namespace {

using Blocks = std::vector<std::pair<std::uint32_t, int>>;
using Rows = std::set<std::pair<std::string, std::string>>;  // (address, MAC)

std::uint32_t Numeric(const std::string& address) {
  in_addr a{};
  if (::inet_pton(AF_INET, address.c_str(), &a) != 1) return 0;
  return ntohl(a.s_addr);
}

// Within one of the blocks' hosts: neither a block's first nor its last address.
bool InRange(const Blocks& blocks, const std::string& address) {
  const std::uint32_t a = Numeric(address);
  return std::any_of(blocks.begin(), blocks.end(), [a](const auto& block) {
    const std::uint32_t size = std::uint32_t{1} << (32 - block.second);
    return a > block.first && a < block.first + size - 1;
  });
}

// The window's filter field: the line edit other than the start field whose
// name or placeholder says it filters.
QLineEdit* FilterField(QWidget& window) {
  for (QLineEdit* edit : window.findChildren<QLineEdit*>()) {
    const QString said = edit->objectName() + QLatin1Char(' ') + edit->placeholderText();
    if (edit->objectName() != QStringLiteral("SADDRESS_INPUT") &&
        said.contains(QStringLiteral("filter"), Qt::CaseInsensitive)) {
      return edit;
    }
  }
  return nullptr;
}

std::vector<std::string> Column(const QAbstractItemModel* model, int column) {
  std::vector<std::string> cells;
  for (int row = 0; row < model->rowCount(); ++row)
    cells.push_back(model->index(row, column).data().toString().toStdString());
  return cells;
}

class RangeSweepInTheLab : public LabWidgetsTest {
 public:
  static void SetUpTestSuite() {
    LabSession::Options options;
    options.vlan = true;
    LabWidgetsTest::SetUpTestSuite(options);
  }

 protected:
  // The VLAN's devices within the blocks.
  Rows Expected(const Blocks& blocks) {
    Rows expected;
    for (const LabTopology::Device& d : Lab().VlanDevices()) {
      if (InRange(blocks, d.ip)) expected.insert({d.ip, d.mac});
    }
    return expected;
  }

  // Types RANGE into the start field and RATE (0: as it stands) into the rate
  // box, sweeps by ARP and waits for the end, the progress bar watched all
  // along; then every device of the range must be listed at its MAC, and
  // nothing else but the computer itself.
  void SweepAndExpect(WatchedWindow& window, const std::string& range, int rate, const Rows& expected) {
    auto* start = window.findChild<QPushButton*>(QStringLiteral("STARTBUTTON"));
    auto* field = window.findChild<QLineEdit*>(QStringLiteral("SADDRESS_INPUT"));
    auto* arp = window.findChild<QRadioButton*>(QStringLiteral("BYSCANMETHOD:RADIO2"));
    auto* list = window.findChild<QTableView*>(QStringLiteral("LIST_DISPLAYQ"));
    auto* box = window.findChild<QSpinBox*>(QStringLiteral("RATE"));
    auto* progress = window.findChild<QProgressBar*>();
    ASSERT_TRUE(start && field && arp && list && box);
    ASSERT_NE(progress, nullptr) << "the window has no progress bar";

    arp->click();
    field->selectAll();
    QTest::keyClicks(field, QString::fromStdString(range));
    ASSERT_EQ(field->text().toStdString(), range);
    if (rate != 0) {
      ASSERT_TRUE(box->isEnabled()) << "the rate box is off for " << range;
      box->selectAll();
      QTest::keyClicks(box, QString::number(rate));
      ASSERT_EQ(box->value(), rate);
    }

    // The bar's values and whether it was shown, noted every 50 ms while the sweep runs.
    std::set<int> values;
    bool shown = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
      if (progress->isVisible()) {
        shown = true;
        values.insert(progress->value());
      }
    });
    watch.start(50);
    ASSERT_TRUE(OnTheLabComputer());
    QTest::mouseClick(start, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return start->text() == QStringLiteral("Please Wait ..") || !values.empty(); }, 10000));
    ASSERT_TRUE(WaitFor([&] { return start->text() == QStringLiteral("Start Scan"); }, 90000))
        << "the sweep never ended";
    watch.stop();
    EXPECT_TRUE(shown) << "the progress bar never showed";
    EXPECT_GE(values.size(), 5U) << "the progress bar hardly moved";
    EXPECT_FALSE(progress->isVisible()) << "the progress bar stays after the sweep";

    const QAbstractItemModel* model = list->model();
    Rows listed;
    for (int row = 0; row < model->rowCount(); ++row) {
      const std::string address = model->index(row, 0).data().toString().toStdString();
      if (address == kOwn) continue;
      listed.insert({address, model->index(row, 1).data().toString().toStdString()});
    }
    std::vector<std::pair<std::string, std::string>> missing, extra;
    std::set_difference(expected.begin(), expected.end(), listed.begin(), listed.end(), std::back_inserter(missing));
    std::set_difference(listed.begin(), listed.end(), expected.begin(), expected.end(), std::back_inserter(extra));
    EXPECT_TRUE(missing.empty()) << missing.size() << " missing, the first " << missing.front().first << " "
                                 << missing.front().second;
    EXPECT_TRUE(extra.empty()) << extra.size() << " not of the range, the first " << extra.front().first << " "
                               << extra.front().second;
  }

  static constexpr const char* kOwn = "10.94.0.2";  // the computer's address on the VLAN
};

TEST_F(RangeSweepInTheLab, RangeProgressSortAndFilter) {
  ASSERT_TRUE(OnTheLabComputer()) << "not on the lab's computer: refusing to sweep";
  // A /20 of the VLAN and its dense middle /24, as a person would type them.
  const Rows expected = Expected({{0x0A5E0000U, 20}, {0x0A5E8000U, 24}});
  ASSERT_GT(expected.size(), 100U) << "the lab's camera VLAN is missing";

  WatchedWindow window{MainWindow::Options{}};
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  SweepAndExpect(window, "10.94.0.0/20,10.94.128.0/24", 0, expected);
  if (HasFatalFailure()) return;
  auto* list = window.findChild<QTableView*>(QStringLiteral("LIST_DISPLAYQ"));
  const int rows = list->model()->rowCount();

  // The header's MAC column sorts the list by MAC, one way or the other.
  QHeaderView* header = list->horizontalHeader();
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                    QPoint(header->sectionViewportPosition(1) + header->sectionSize(1) / 2, header->height() / 2));
  const std::vector<std::string> macs = Column(list->model(), 1);
  EXPECT_EQ(static_cast<int>(macs.size()), rows);
  EXPECT_TRUE(std::is_sorted(macs.begin(), macs.end()) || std::is_sorted(macs.rbegin(), macs.rend()))
      << "not sorted by MAC: " << (macs.empty() ? "" : macs.front() + " ... " + macs.back());

  // The filter keeps the rows of one maker's prefix, whatever case it is typed in.
  QLineEdit* filter = FilterField(window);
  ASSERT_NE(filter, nullptr) << "the window has no filter field";
  const std::string prefix = "B8:27:EB";
  const auto wanted = static_cast<int>(
      std::count_if(expected.begin(), expected.end(), [&](const auto& e) { return e.second.rfind(prefix, 0) == 0; }));
  ASSERT_GT(wanted, 0);
  QTest::keyClicks(filter, QStringLiteral("b8:27:eb"));
  ASSERT_TRUE(WaitFor([&] { return list->model()->rowCount() < rows; }, 5000)) << "the filter narrowed nothing";
  const std::vector<std::string> kept = Column(list->model(), 1);
  EXPECT_EQ(static_cast<int>(kept.size()), wanted);
  EXPECT_TRUE(std::all_of(kept.begin(), kept.end(), [&](const std::string& mac) { return mac.rfind(prefix, 0) == 0; }));
  filter->clear();
  ASSERT_TRUE(WaitFor([&] { return list->model()->rowCount() == rows; }, 5000)) << "clearing the filter";
}

// The whole VLAN, with the rate set in the window: every device of the /16.
TEST_F(RangeSweepInTheLab, TheWholeVlanAtTheRateTypedInTheWindow) {
  ASSERT_TRUE(OnTheLabComputer()) << "not on the lab's computer: refusing to sweep";
  const Rows expected = Expected({{0x0A5E0000U, 16}});
  ASSERT_EQ(expected.size(), Lab().VlanDevices().size()) << "the lab's camera VLAN is missing";

  WatchedWindow window{MainWindow::Options{}};
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  SweepAndExpect(window, "10.94.0.0/16", 5000, expected);
}

}  // namespace
