// The main window's controls as the window grows (kwControlcl's rules on a
// window of their own are in tests/toolkit/kwControlclTest.cpp).
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QLabel>
#include <QTableView>
#include <cmath>

#include "WindowHarness.h"
#include "scan/SweepController.h"
#include "support/TouchCounter.h"

namespace {

// Holds the geometry of each named control, keyed by its name, so that after a resize every
// control can be compared with where it was.
struct Recorded {
  std::map<std::string, QRect> rects;
};

// Reads each named control's geometry through the harness; a name given twice just overwrites its
// own entry.
Recorded Record(WindowHarness& harness, const std::vector<const char*>& names) {
  Recorded r;
  for (const char* name : names) r.rects[name] = harness.Control(name)->geometry();
  return r;
}

// A window that grows wider widens the list and the pane each in its share;
// what sits under the list's right edge follows it.
TEST(MainWindowLayout, ResizeCases) {
  // Controls that should move down by the height added and keep their x and size.
  const std::vector<const char*> moving = {"PROMPT_CAUTION", "PROMPT_BEAWARE"};
  // Controls that should move right by the list's widening and down by the height added.
  const std::vector<const char*> following = {"SHOWDEVICES", "IMAGE_BYSHOWALL", "REGION_BYSHOWALL"};
  // Controls whose left edge moves right by the list's widening while the right edge moves by the
  // whole added width, so they gain only the pane's share of it, and their bottom moves down by
  // the height added.
  const std::vector<const char*> growing = {"IE", "MAINIMAGE_BACKGROUND", "MAINIMAGE"};
  // Controls whose geometry must not change at all.
  const std::vector<const char*> still = {
      "STRING3",       "SADAPTER_NAME", "STARTBUTTON", "BYSCANMETHOD",  "BYSCANMETHOD:RADIO1",
      "IMAGE_SENDORA", "IMAGE_5",       "REGION_5",    "SENDORABUTTON", "BYFINDNEWDEVICES"};
  // Each case names itself for the trace and gives the width and height added to the opening size;
  // a zero width leaves the list's widening at zero.
  const struct {
    const char* what;
    int dw, dh;
  } cases[] = {{"100 px taller", 0, 100},
               {"100 px wider", 100, 0},
               {"both", 250, 37},
               {"one row's worth", 0, 1},
               {"odd height", 0, 123}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh harness for each case, so every resize starts from the opening size and not from the
    // previous case's size.
    WindowHarness harness;
    harness.Show();
    MainWindow& window = harness.Window();
    const QSize opened = window.size();
    std::vector<const char*> all = moving;
    all.insert(all.end(), following.begin(), following.end());
    all.insert(all.end(), growing.begin(), growing.end());
    all.push_back("SPLITBAR");
    all.insert(all.end(), still.begin(), still.end());
    all.push_back("LIST_DISPLAYQ");
    // Taken before the resize; the split bar and the list are recorded here but checked on their
    // own below.
    const Recorded before = Record(harness, all);
    auto* list = harness.Control<QTableView>("LIST_DISPLAYQ");

    window.resize(opened.width() + c.dw, opened.height() + c.dh);
    Settle();
    // If the window refused the size, every expectation below would measure the wrong change, so
    // the case stops here.
    ASSERT_EQ(window.size(), QSize(opened.width() + c.dw, opened.height() + c.dh));

    // The list's share of the width the list and the pane have.
    const int listWas = before.rects.at("LIST_DISPLAYQ").width();
    const int paneWas = before.rects.at("IE").width();
    // The list's part of the added width, in proportion to its width against the list and pane
    // together and rounded. For example, a list of 300 and a pane of 500 with 100 added gives
    // 300*900/800 = 337.5, rounded to 338, so wider is 38.
    const int wider =
        static_cast<int>(std::lround(static_cast<double>(listWas) * (listWas + paneWas + c.dw) / (listWas + paneWas))) -
        listWas;
    for (const char* name : moving) {
      const QRect was = before.rects.at(name);
      EXPECT_EQ(harness.Control(name)->geometry(), was.translated(0, c.dh)) << name;
    }
    for (const char* name : following) {
      const QRect was = before.rects.at(name);
      EXPECT_EQ(harness.Control(name)->geometry(), was.translated(wider, c.dh)) << name;
    }
    for (const char* name : growing) {
      const QRect was = before.rects.at(name);
      EXPECT_EQ(harness.Control(name)->geometry(), was.adjusted(wider, 0, c.dw, c.dh)) << name;
    }
    // The split bar moves right by the list's widening, keeps its width and grows by the height
    // added.
    EXPECT_EQ(harness.Control("SPLITBAR")->geometry(), before.rects.at("SPLITBAR").adjusted(wider, 0, wider, c.dh));
    for (const char* name : still) EXPECT_EQ(harness.Control(name)->geometry(), before.rects.at(name)) << name;

    // The list: its header and frame plus as many whole rows as fit, never
    // less than it had.
    const QRect was = before.rects.at("LIST_DISPLAYQ");
    // The list's fixed height: its header plus the frame at the top and at the bottom.
    const int chrome = list->horizontalHeader()->height() + 2 * list->frameWidth();
    const int row = list->verticalHeader()->defaultSectionSize();
    // Integer division drops a partly shown row. For example, with chrome 26, rows of 20 and a
    // list of 226 grown by 1, (227 - 26) / 20 is 10, so whole stays 226.
    const int whole = chrome + (was.height() + c.dh - chrome) / row * row;
    // The list widens by its share, and its height never falls below what it had, even when the
    // added height is less than one row.
    EXPECT_EQ(list->geometry(), QRect(was.topLeft(), QSize(was.width() + wider, std::max(was.height(), whole))));
  }
}

// Once a resize has settled, laying out again at the same size must neither move nor hide any of
// the window's direct children.
TEST(MainWindowLayout, AnUnchangedLayoutTouchesNothing) {
  WindowHarness harness;
  harness.Show();
  harness.Window().resize(harness.Window().width() + 60, harness.Window().height() + 90);
  Settle();
  const QList<QWidget*> controls = harness.Window().findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  TouchCounter touches(std::vector<QWidget*>(controls.begin(), controls.end()));
  harness.Window().Layout().Resize();
  Settle();
  EXPECT_TRUE(touches.geometry.empty());
  EXPECT_TRUE(touches.hides.empty());
}

// The window opens at its least size: asking for 200 by 100 less leaves it exactly as it opened.
TEST(MainWindowLayout, TheOpeningSizeIsTheLeast) {
  WindowHarness harness;
  harness.Show();
  MainWindow& window = harness.Window();
  const QSize opened = window.size();
  EXPECT_EQ(window.minimumSize(), opened);
  window.resize(opened.width() - 200, opened.height() - 100);
  Settle();
  EXPECT_EQ(window.size(), opened);
}

// The count the sweep writes beside the slider is read whole, whatever its
// digits, at the opening size and after the window has grown.
TEST(MainWindowLayout, ShowAllLabelShowsTheWholeCountBesideTheSlider) {
  WindowHarness harness;
  harness.Show();
  MainWindow& window = harness.Window();
  auto* label = harness.Control<QLabel>("SHOWDEVICES");
  const QLabel* caution = harness.Control<QLabel>("PROMPT_BEAWARE");
  const QWidget* slider = harness.Control("IMAGE_BYSHOWALL");
  // For each text: the label shows it as plain text and is wide enough for both its advance and
  // its size hint. The label ends 8 px before the slider, is right-aligned, and its text begins
  // after the caution text ends.
  auto expectWhole = [&](const QString& text) {
    SCOPED_TRACE(text.toStdString());
    ASSERT_EQ(label->text(), text);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    const int advance = label->fontMetrics().horizontalAdvance(text);
    EXPECT_GE(label->width(), advance);
    EXPECT_GE(label->width(), label->sizeHint().width());
    // right() is the label's last pixel, so right() + 1 is the first pixel past it; the slider
    // starts 8 px after that.
    EXPECT_EQ(label->geometry().right() + 1 + 8, slider->x());
    // The text ends at the label's right edge and starts after the caution text ends.
    EXPECT_TRUE(label->alignment() & Qt::AlignRight);
    const int cautionEnd = caution->x() + caution->fontMetrics().horizontalAdvance(caution->text());
    EXPECT_LT(cautionEnd, label->geometry().right() + 1 - advance);
  };

  int filed = 0;
  // The counts cross each change in the number of digits. filed carries over from one count to the
  // next, so each pass adds only the devices beyond the last count.
  for (const int count : {9, 10, 99, 100, 254}) {
    for (; filed < count; ++filed) {
      const std::string last = std::to_string(filed + 1);
      // Device n gets the address 192.168.1.(n+1) and a MAC ending in n as two upper-case hex
      // digits; for example, n = 10 gives .11 and 0A.
      harness.AddDevice("192.168.1." + last,
                        "00:1B:21:3C:01:" + QString::number(filed, 16).rightJustified(2, u'0').toUpper().toStdString());
    }
    // Called after the devices are added, so the label is written again with the new count.
    window.Controller().UpdateScanStatus();
    expectWhole(QStringLiteral("Show All %1 Devices").arg(count));
  }
  ASSERT_EQ(window.Controller().lists.DisplayQ.size(), 254u);

  const QRect opened = label->geometry();
  const QWidget* list = harness.Control("LIST_DISPLAYQ");
  const int listWas = list->width();
  window.resize(window.width() + 180, window.height() + 90);
  Settle();
  // After growing, the label follows the list's right edge and drops by the 90 px added.
  EXPECT_EQ(label->geometry(), opened.translated(list->width() - listWas, 90));
  expectWhole(QStringLiteral("Show All 254 Devices"));

  // Gathered over many sweeps, the count can outgrow three digits.
  window.SetShowAllLabel("Show All 12345 Devices");
  expectWhole(QStringLiteral("Show All 12345 Devices"));
  window.resize(window.width() + 20, window.height() + 10);
  Settle();
  expectWhole(QStringLiteral("Show All 12345 Devices"));
  // 100 below where it opened: the 90 px and 10 px added by the two resizes.
  EXPECT_EQ(label->y(), opened.y() + 100);
}
}  // namespace
