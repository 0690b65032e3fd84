// The window as the installer first sees it: every control of the definition
// with its name, text and tooltip, the tab order, the title and the start state.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <map>
#include <set>
#include <string>

#include "WindowHarness.h"
#include "shell/BrowserPane.h"
#include "toolkit/kwTools.h"
#include "toolkit/widgets/DialogUnits.h"

namespace {

// One expected control: the object name the harness finds it by, the class its meta-object must
// report, and the text and tooltip to compare.
struct ControlCase {
  const char* name;
  // Compared exactly with metaObject()->className(), which names the most derived class, so a
  // subclass of the expected class fails too.
  const char* className;
  const char* text;     // label, button or box text; nullptr: not checked
  // nullptr skips the tooltip check, as for REGION_1 to REGION_5, while "" demands an empty
  // tooltip.
  const char* toolTip;  // "" when it has none
};

// In the window's field order, which is also the order of its controls.
const ControlCase kControls[] = {
    {"STRING3", "QLabel", "Adapter Name", ""},
    {"STRING4", "QLabel", "Adapter Address", ""},
    {"STRING1", "QLabel", "Start address ..", ""},
    {"STRING2", "QLabel", "Number to scan ..", ""},
    {"SADAPTER_NAME", "QComboBox", nullptr, ""},
    {"SADAPTER_ADDRESS", "QComboBox", nullptr, ""},
    {"SADDRESS_INPUT", "QLineEdit", nullptr,
     "A start address (the count says how many addresses from it, up to the end of its /24), or a range: "
     "10.94.0.0/16, 10.94.0.1-10.94.3.254, or a comma list of them (up to 65536 addresses). A range is swept "
     "whole and the count does not apply."},
    {"DWADDRESSES", "QSpinBox", nullptr,
     "How many addresses to sweep from the start address, up to the end of its /24. A range in the start field is "
     "swept whole: the count does not apply to it."},
    {"FILTER", "QLineEdit", nullptr,
     "Shows only the devices whose address, MAC address, description or name contains this text (any case)"},
    {"STRING_RATE", "QLabel", "Frames/s", ""},
    {"RATE", "QSpinBox", nullptr,
     "Frames a second for a range beyond one /24 (10 to 10000). Switches commonly drop broadcasts beyond 500 a "
     "second (storm control), and the answers of those asked are lost with them: raise it only on a network that "
     "takes more."},
    {"SWEEPPROGRESS", "QProgressBar", nullptr, ""},
    {"LIST_DISPLAYQ", "QTableView", nullptr, "Right Click = Launch External Browser"},
    {"SPLITBAR", "SplitBar", nullptr, "Drag to share the width between the list and the page"},
    {"PROMPT_CAUTION", "QLabel", "Caution :", ""},
    {"PROMPT_BEAWARE", "QLabel", "Be aware that not all devices respond to ping.", ""},
    {"SHOWDEVICES", "QLabel", "Show All Devices", ""},
    {"IMAGE_BYSHOWALL", "QLabel", nullptr, ""},
    {"REGION_BYSHOWALL", "ClickRegion", nullptr, ""},
    {"ADVANCEDBUTTON", "QPushButton", "Advanced",
     "Advanced Settings :\nAdd a new IP address & subnet mask to the selected adapter"},
    {"ABOUTBUTTON", "QPushButton", "", "About"},
    {"STARTBUTTON", "QPushButton", "Start Scan", "Start / Stop Scanning"},
    {"BYSCANMETHOD", "QGroupBox", "Scan Options", ""},
    {"BYSCANMETHOD:RADIO1", "QRadioButton", "Ping", ""},
    {"BYSCANMETHOD:RADIO2", "QRadioButton", "ARP", ""},
    {"BYSCANMETHOD:RADIO3", "QRadioButton", "Find devices on any subnet",
     "Finds every device on this adapter's cable, whatever its IPv4 subnet, even when the adapter has no IPv4 "
     "address: an IPv6 echo to all nodes, WS-Discovery, SSDP, mDNS, listening for the packets devices send, and the "
     "makers' factory addresses, with an ARP scan of the adapter's own network when it has one. Takes about 5 s."},
    {"IMAGE_SENDORA", "QLabel", nullptr, ""},
    {"IMAGE_QUARNEL", "QLabel", nullptr, ""},
    {"IMAGE_CAMVORA", "QLabel", nullptr, ""},
    {"IMAGE_1", "QLabel", nullptr, ""},
    {"IMAGE_2", "QLabel", nullptr, ""},
    {"IMAGE_3", "QLabel", nullptr, ""},
    {"IMAGE_4", "QLabel", nullptr, ""},
    {"IMAGE_5", "QLabel", nullptr, ""},
    {"REGION_SENDORA", "ClickRegion", nullptr, ""},
    {"REGION_QUARNEL", "ClickRegion", nullptr, ""},
    {"REGION_CAMVORA", "ClickRegion", nullptr, ""},
    {"REGION_1", "ClickRegion", nullptr, nullptr},
    {"REGION_2", "ClickRegion", nullptr, nullptr},
    {"REGION_3", "ClickRegion", nullptr, nullptr},
    {"REGION_4", "ClickRegion", nullptr, nullptr},
    {"REGION_5", "ClickRegion", nullptr, nullptr},
    {"IE", "QWidget", nullptr, ""},
    {"MAINIMAGE_BACKGROUND", "QFrame", nullptr, ""},
    {"MAINIMAGE", "QLabel", nullptr, ""},
    {"SENDORABUTTON", "QPushButton", "", "Help : Sendoras"},
    {"LUMARCBUTTON", "QPushButton", "", "Help : Lumarc / Visorn Intelligent cameras"},
    {"SCMD", "QComboBox", nullptr, ""},
    {"BYFINDNEWDEVICES", "QCheckBox", "Look for New Devices", ""},
};

// Tries QLabel, then QAbstractButton (push, radio and check buttons), then QGroupBox's title; any
// other class gives an empty QString, so only a null text entry fits a combo box, line edit or
// spin box.
QString TextOf(const QWidget* control) {
  if (const auto* label = qobject_cast<const QLabel*>(control)) return label->text();
  if (const auto* button = qobject_cast<const QAbstractButton*>(control)) return button->text();
  if (const auto* box = qobject_cast<const QGroupBox*>(control)) return box->title();
  return {};
}

// Walks the table once, checking each control's class, its place among the window's children, its
// number in the window's layout, and its text and tooltip where the entry gives them.
TEST(MainWindowControls, NamesTextsTooltipsAndOrder) {
  WindowHarness harness;
  // Only the window's direct children are counted, so every listed control, the radio buttons
  // included, must be parented to the window itself, while widgets that controls create inside
  // themselves stay out of the count.
  const QList<QWidget*> children = harness.Window().findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  // Asserted first so that children[i] below stays in range; a control added to the window without
  // an entry here fails this count.
  ASSERT_EQ(children.size(), static_cast<qsizetype>(std::size(kControls)));
  for (std::size_t i = 0; i < std::size(kControls); ++i) {
    const ControlCase& c = kControls[i];
    SCOPED_TRACE(c.name);
    // A missing name ends the whole test here rather than dereferencing null below.
    QWidget* control = harness.Control(c.name);
    ASSERT_NE(control, nullptr);
    EXPECT_STREQ(control->metaObject()->className(), c.className);
    // Qt keeps children in the order they were parented, so this ties the window's creation order
    // to the table's order.
    EXPECT_EQ(children[static_cast<qsizetype>(i)], control) << "field order";
    // The window's own layout manager numbers the controls in the same order.
    EXPECT_EQ(harness.Window().Layout().Feq(control), static_cast<int>(i) + 1);
    // A null text skips the check; "" requires empty text, as for ABOUTBUTTON, whose icon is
    // checked in OpeningState.
    if (c.text) {
      EXPECT_EQ(TextOf(control), QString::fromUtf8(c.text));
    }
    if (c.toolTip) {
      EXPECT_EQ(control->toolTip(), QString::fromUtf8(c.toolTip));
    }
  }
}

// Builds the expected tab order from the table, then walks the real focus chain and compares the
// two.
TEST(MainWindowControls, TabOrderFollowsTheFieldOrder) {
  WindowHarness harness;
  // The window is shown so that isVisible() in the chain walk reflects what is really on screen.
  harness.Show();
  std::vector<std::string> expected;
  for (const ControlCase& c : kControls) {
    const QWidget* control = harness.Control(c.name);
    // A disabled control (the rate while the field holds no range) is passed over.
    if (control->focusPolicy() & Qt::TabFocus && control->isVisibleTo(&harness.Window()) && control->isEnabled()) {
      expected.emplace_back(c.name);
    }
  }
  // The walk starts at the first expected control, so the chain's first entry lines up with
  // expected's first.
  QWidget* start = harness.Control(expected.front().c_str());
  std::vector<std::string> chain;
  QWidget* w = start;
  do {
    // The focus chain also passes through widgets that are not the window's own controls; the
    // parent check drops them, and isVisible drops controls that start hidden, such as IE and
    // SCMD.
    if (w->focusPolicy() & Qt::TabFocus && w->isVisible() && w->isEnabled() && w->parentWidget() == &harness.Window()) {
      chain.push_back(w->objectName().toStdString());
    }
    w = w->nextInFocusChain();
  } while (w != start && chain.size() < 100);
  EXPECT_EQ(chain, expected);
}

// Checks the window before any sweep: title, size, fonts, icons and images, the hidden controls,
// the list's columns, the timer and the browser.
TEST(MainWindowControls, OpeningState) {
  WindowHarness harness;
  MainWindow& window = harness.Window();
  const kwTools tools;
  EXPECT_EQ(window.windowTitle().toStdString(),
            tools.JoinDetail("Vantrel", tools.GetFileVersion(kwTools::ProgramPath())));
  // Pins the joined form, with " : " between the name and the version.
  EXPECT_TRUE(window.windowTitle().startsWith(QStringLiteral("Vantrel : ")));
  // 757 by 301 dialog units, converted to pixels by DialogUnits, so the pixel size follows the
  // units' conversion rather than fixed numbers.
  EXPECT_EQ(window.size(), QSize(DialogUnits::X(757), DialogUnits::Y(301)));
  EXPECT_EQ(window.font().pointSize(), 10);
  // The caution prompt is one point smaller than the window's 10-point font.
  EXPECT_EQ(harness.Control("PROMPT_CAUTION")->font().pointSize(), 9);
  EXPECT_FALSE(window.windowIcon().isNull());

  // Both start hidden, which also keeps them out of the tab chain checked above.
  EXPECT_TRUE(harness.Control("IE")->isHidden());
  EXPECT_TRUE(harness.Control("SCMD")->isHidden());
  EXPECT_FALSE(harness.Control("MAINIMAGE")->isHidden());
  EXPECT_FALSE(harness.Control<QLabel>("MAINIMAGE")->pixmap().isNull());
  for (const char* logo : {"IMAGE_SENDORA", "IMAGE_QUARNEL", "IMAGE_CAMVORA", "IMAGE_BYSHOWALL"}) {
    EXPECT_FALSE(harness.Control<QLabel>(logo)->pixmap().isNull()) << logo;
  }
  for (const char* button : {"STARTBUTTON", "ABOUTBUTTON", "ADVANCEDBUTTON", "SENDORABUTTON", "LUMARCBUTTON"}) {
    EXPECT_FALSE(harness.Control<QPushButton>(button)->icon().isNull()) << button;
  }
  auto* scmd = harness.Control<QComboBox>("SCMD");
  // Asserted so that itemText(1) below exists; only the second of the three items is checked by
  // text.
  ASSERT_EQ(scmd->count(), 3);
  EXPECT_EQ(scmd->itemText(1), QStringLiteral("IPConfig"));

  auto* list = harness.Control<QTableView>("LIST_DISPLAYQ");
  // Four columns, all resizable by hand; only the headers of columns 2 and 3 are checked here.
  ASSERT_EQ(list->model()->columnCount(), 4);
  for (int column = 0; column < 4; ++column) {
    EXPECT_EQ(list->horizontalHeader()->sectionResizeMode(column), QHeaderView::Interactive);
  }
  EXPECT_EQ(list->model()->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Description"));
  EXPECT_EQ(list->model()->headerData(3, Qt::Horizontal).toString(), QStringLiteral("Device"));
  EXPECT_TRUE(window.TimerRunning());
  EXPECT_EQ(window.TimerInterval(), 10000);
  // The web engine is not started until a page is shown.
  EXPECT_FALSE(window.Browser().Created());
}

// Places the Show All slider image, its click region and its label relative to the list.
TEST(MainWindowControls, SliderSitsUnderTheListsRightEdge) {
  WindowHarness harness;
  const QRect list = harness.Control("LIST_DISPLAYQ")->geometry();
  const QRect slider = harness.Control("IMAGE_BYSHOWALL")->geometry();
  // Right-aligned 5 pixels under the list: a list at x 10, y 20, 300 wide and 200 high puts the 26
  // by 16 slider at (284, 225).
  EXPECT_EQ(slider, QRect(list.x() + list.width() - 26, list.y() + list.height() + 5, 26, 16));
  // The click region covers exactly the slider image, so a click anywhere on the image hits it.
  EXPECT_EQ(harness.Control("REGION_BYSHOWALL")->geometry(), slider);
  const QRect label = harness.Control("SHOWDEVICES")->geometry();
  // The label ends 8 pixels left of the slider, so as it widens its x moves left while its right
  // edge stays put.
  EXPECT_EQ(label.x() + label.width() + 8, slider.x());
  EXPECT_GE(label.width(), DialogUnits::X(72));  // wider when the longest count needs it
  // The label's y is fixed in dialog units, while the slider's y follows the list's bottom.
  EXPECT_EQ(label.y(), DialogUnits::Y(280));
}

TEST(MainWindowControls, StartButtonIsPaintedAtOnceWhenItChanges) {
  // The start loop handles no events; each change must reach the screen by itself.
  WindowHarness harness;
  harness.Show();
  auto* start = harness.Control<QPushButton>("STARTBUTTON");
  // Counts paint events reaching the button; returning false lets each one through, so the button
  // still paints as usual.
  struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) ++paints;
      return false;
    }
  } counter;
  start->installEventFilter(&counter);
  const struct {
    const char* text;
    SweepView::StartIcon icon;
    bool hasIcon;
  } steps[] = {{"Please Wait ..", SweepView::StartIcon::None, false},
               {"Wait: 1", SweepView::StartIcon::None, false},
               {"Wait: 2", SweepView::StartIcon::None, false},
               {"Wait: 1", SweepView::StartIcon::Info, true},
               {"Start Scan", SweepView::StartIcon::Play, true}};
  for (const auto& step : steps) {
    const int before = counter.paints;
    // No event loop runs between this call and the check, so SetStartButton must paint the button
    // itself; a change left to a later update() would not be counted.
    harness.Window().SetStartButton(step.text, step.icon);
    EXPECT_GT(counter.paints, before) << step.text;  // no event loop in between
    EXPECT_EQ(start->text(), QString::fromLatin1(step.text));
    // None must leave the button without an icon; Info and Play must each give it one.
    EXPECT_EQ(!start->icon().isNull(), step.hasIcon) << step.text;
  }
  start->removeEventFilter(&counter);
}

// Every icon Qt paints stays in its pixmap cache under the icon's key: a new
// icon at each answer of a sweep would grow the program sweep after sweep.
TEST(MainWindowControls, StartButtonKeepsItsTwoIconsThroughManySweeps) {
  WindowHarness harness;
  harness.Show();
  auto* start = harness.Control<QPushButton>("STARTBUTTON");
  std::map<SweepView::StartIcon, std::set<qint64>> keys;
  // Each sweep runs left = 254, 238, ... 14, sixteen texts, each set with None and then Info, then
  // one Play: 960 Info calls in all.
  for (int sweep = 0; sweep < 60; ++sweep) {
    for (int left = 254; left > 0; left -= 16) {
      const std::string text = "Wait: " + std::to_string(left);
      for (const SweepView::StartIcon icon : {SweepView::StartIcon::None, SweepView::StartIcon::Info}) {
        harness.Window().SetStartButton(text, icon);
        // Equal cache keys mean the same icon is reused, so a set with one key shows that no new
        // icon was made.
        keys[icon].insert(start->icon().cacheKey());
      }
    }
    harness.Window().SetStartButton("Start Scan", SweepView::StartIcon::Play);
    keys[SweepView::StartIcon::Play].insert(start->icon().cacheKey());
  }
  // None must always give a null icon, whose key is that of a default-constructed QIcon.
  EXPECT_EQ(keys[SweepView::StartIcon::None], std::set<qint64>{QIcon().cacheKey()});
  EXPECT_EQ(keys[SweepView::StartIcon::Info].size(), 1u);
  EXPECT_EQ(keys[SweepView::StartIcon::Play].size(), 1u);
  // The two sets must differ, so Info and Play are not one shared icon.
  EXPECT_NE(keys[SweepView::StartIcon::Info], keys[SweepView::StartIcon::Play]);
}

TEST(MainWindowControls, AdvancedSwitchInAnyCaseAnywhereOpensAdvancedSettingsAtOnce) {
  const struct {
    const char* arguments;
    bool opens;
  } cases[] = {{"/Advanced", true}, {"/aDVANCED", true}, {"x/advancedy", true}, {"/SetEmulation /Advanced", true},
               {"/Advance", false}, {"", false}};
  for (const auto& c : cases) {
    MainWindow::Options options;
    options.arguments = c.arguments;
    // A fresh harness for each case, so one case's dialogs never appear in the next's list.
    WindowHarness harness(WindowHarness::TwoAdapters(), options);
    harness.Show();
    const std::vector<std::string> expected =
        c.opens ? std::vector<std::string>{"AdvancedSettingsWindow"} : std::vector<std::string>{};
    // The settings window is expected after Show with no click, and only once.
    EXPECT_EQ(harness.dialogs, expected) << c.arguments;
  }
}

TEST(MainWindowControls, ButtonsOpenTheirWindows) {
  WindowHarness harness;
  harness.Show();
  for (const char* button : {"ABOUTBUTTON", "SENDORABUTTON", "LUMARCBUTTON", "ADVANCEDBUTTON"}) {
    // The expected list follows the click order; both help buttons open a HelpPictureWindow.
    harness.Control<QPushButton>(button)->click();
  }
  EXPECT_EQ(harness.dialogs, (std::vector<std::string>{"AboutWindow", "HelpPictureWindow", "HelpPictureWindow",
                                                       "AdvancedSettingsWindow"}));
  EXPECT_TRUE(harness.Window().isVisible());  // no restart was asked for
}

}  // namespace
