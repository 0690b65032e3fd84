// What a click on the device list does: the popup menu and its choices, the
// clipboard, the browser pane's message, the "Show All" switch.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

#include "WindowHarness.h"
#include "scan/SweepController.h"
#include "shell/BrowserEmulation.h"
#include "shell/BrowserPane.h"
#include "support/ScopedVariable.h"
#include "support/ScratchFolder.h"
#include "toolkit/ProcessFlags.h"
#include "toolkit/kwResource.h"
#include "toolkit/widgets/PopupMenucl.h"
#include "windows/AdvancedSettingsWindow.h"
#include "windows/DeviceListModel.h"

namespace {

// Drives a MainWindow through WindowHarness, which records browser launches, message boxes and
// dialogs in its shell, messages and dialogs members instead of carrying them out. MenuPerson
// stands in for the person at the popup: person.shown counts the popups, person.offered holds each
// item's text and enabled state, and person.choice is the item handed back, with an empty choice
// meaning the menu is dismissed. FlagsGuard sets the process-wide emulation and restart flags
// before each harness and clears them after it. The helpers read rows back from the table's own
// model, because the window, not the order of AddDevice calls, decides the row order. The tests
// cover the popup's items and choices, the clipboard, the embedded browser pane, the Show All
// slider, row colours and marks, the temporary address item, and the maker regions.
constexpr const char* kOrdinaryMac = "00:1B:21:3C:00:30";  // an ordinary maker's block
// Rows with this MAC stay listed when Show All is switched off and get a non-black third column,
// while the kOrdinaryMac row is dropped and keeps black text.
constexpr const char* kMakerMac = "0A:C5:D2:E1:00:11";     // one of the maker's own families

// Sets BYBROWSEREMULATION to the given value and clears both restart flags when built, then zeroes
// all three when destroyed. Each test and each loop pass creates it before its WindowHarness, so
// the harness is destroyed first and the next pass starts from the same global state.
class FlagsGuard {
 public:
  explicit FlagsGuard(unsigned char emulation) {
    BYBROWSEREMULATION = emulation;
    BYRESTARTASADMIN = 0;
    SRESTARTSWITCH.clear();
  }
  // Resets the emulation flag to 0, not to the value found at construction, so a test that needs a
  // different starting value must build its own guard.
  ~FlagsGuard() {
    BYBROWSEREMULATION = 0;
    BYRESTARTASADMIN = 0;
    SRESTARTSWITCH.clear();
  }
};

// Finds the device table by its object name; every row and cell helper below goes through this
// lookup.
QTableView* List(WindowHarness& harness) { return harness.Control<QTableView>("LIST_DISPLAYQ"); }

// Takes the centre of the row's column-0 cell in viewport coordinates, which is what the QTest
// mouse calls on the viewport expect. Callers show the harness first so that the view has been
// laid out.
QPoint RowCentre(WindowHarness& harness, int row) {
  return List(harness)->visualRect(List(harness)->model()->index(row, 0)).center();
}

// Reads column 0's display text for every model row, in the order the view presents them. Callers
// use it to learn which row holds which device after sorting or filtering.
std::vector<std::string> ShownAddresses(WindowHarness& harness) {
  std::vector<std::string> addresses;
  const QAbstractItemModel* model = List(harness)->model();
  for (int row = 0; row < model->rowCount(); ++row) {
    addresses.push_back(model->index(row, 0).data().toString().toStdString());
  }
  return addresses;
}

// Checks the full popup for one row, once with emulation off and once with it on. Separators show
// up as empty texts, and the only item whose state changes is Enable Browser Emulation, which is
// greyed once emulation is 1.
TEST(MainWindowMenu, ItemsAndNumbering) {
  // Each pass gets its own guard and harness, so the second popup cannot inherit anything from the
  // first.
  for (const unsigned char emulation : {0, 1}) {
    FlagsGuard flags(emulation);
    WindowHarness harness;
    harness.Show();
    harness.AddDevice("192.168.1.20", kOrdinaryMac);
    MenuPerson person;
    RightClick(harness, 0);
    ASSERT_EQ(person.shown, 1);
    const std::vector<OfferedItem> expected = {{"Launch browser .. http://192.168.1.20", true},
                                               {"Launch browser .. https://192.168.1.20", true},
                                               {"", true},
                                               {"Enable Browser Emulation", emulation == 0},
                                               {"", true},
                                               {"Copy MAC Address to Clipboard", true},
                                               {"", true},
                                               {"Save list as\u2026", true},
                                               {"Compare with a saved list\u2026", true}};
    ASSERT_EQ(person.offered.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(person.offered[i].text, expected[i].text);
      EXPECT_EQ(person.offered[i].enabled, expected[i].enabled) << expected[i].text << " emulation " << int(emulation);
    }
  }
}

// Each launch item, chosen in turn, must reach the shell as a document request for exactly that
// URL: not waited for, not hidden and not elevated.
TEST(MainWindowMenu, ChoicesOpenTheExternalBrowserOrCopy) {
  FlagsGuard flags(1);
  const ScopedVariable user("PKEXEC_UID", "1000");  // as root, pages open as the person who asked
  WindowHarness harness;
  harness.Show();
  harness.AddDevice("192.168.1.20", kOrdinaryMac);
  MenuPerson person;
  // The choice is set before each right click, so the first popup returns the http item and the
  // second the https item, and the launches are recorded in that order.
  for (const char* scheme : {"http://", "https://"}) {
    person.choice = std::string("Launch browser .. ") + scheme + "192.168.1.20";
    RightClick(harness, 0);
  }
  ASSERT_EQ(harness.shell.launched.size(), 2u);
  EXPECT_EQ(harness.shell.launched[0].file, "http://192.168.1.20");
  EXPECT_EQ(harness.shell.launched[1].file, "https://192.168.1.20");
  for (const ShellRequest& request : harness.shell.launched) {
    EXPECT_EQ(request.kind, ShellRequest::Kind::Document);
    EXPECT_FALSE(request.wait);
    EXPECT_FALSE(request.hidden);
    EXPECT_FALSE(request.elevate);
    // The user id is only checked when the process really runs as root, the case where pages are
    // opened on behalf of PKEXEC_UID.
    if (::geteuid() == 0) {
      EXPECT_EQ(request.userId, 1000);
    }
  }
  // A greyed item handed back anyway is no choice.
  person.choice = "Enable Browser Emulation";
  // With emulation already 1 this item is greyed, so handing it back must raise no question and
  // request no restart.
  RightClick(harness, 0);
  EXPECT_TRUE(harness.messages.shown.empty());
  EXPECT_EQ(BYRESTARTASADMIN, 0);
}

// Seeds the clipboard with text beforehand so that both outcomes show: the device with a MAC
// replaces it with that MAC, and the routed device with no MAC replaces it with empty text rather
// than leaving the old text in place.
TEST(MainWindowMenu, ClipboardGetsTheMacOrNothing) {
  FlagsGuard flags(1);
  WindowHarness harness;
  harness.Show();
  harness.AddDevice("192.168.1.20", kOrdinaryMac);
  harness.AddDevice("10.78.0.10", "");  // beyond a router: no MAC
  MenuPerson person;
  person.choice = "Copy MAC Address to Clipboard";
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->setText(QStringLiteral("left over"));
  const auto rows = ShownAddresses(harness);
  // The display order is the window's own, so the row of the ordinary device is looked up first;
  // with exactly two rows, the routed device sits at 1 minus that index.
  const int ordinary = rows[0] == "192.168.1.20" ? 0 : 1;
  RightClick(harness, ordinary);
  EXPECT_EQ(clipboard->text(), QString::fromLatin1(kOrdinaryMac));
  RightClick(harness, 1 - ordinary);
  EXPECT_TRUE(clipboard->text().isEmpty());
}

// Enabling the embedded browser: on Yes an elevated writer is started and
// waited for; this window stays open with its list, reads the value again and
// turns its pane on. The recorder plays the writer (or the person declining).
TEST(MainWindowMenu, EnableEmulationAsksAndTurnsThePaneOnWithoutARestart) {
  // Three runs: No, so the writer is never launched; Yes with a writer that stores the setting;
  // Yes with a writer that reports failure, standing for a declined elevation prompt.
  enum class Writer { NotAsked, Writes, Declined };
  for (const auto& [answer, writer] :
       {std::pair{MessageAnswer::No, Writer::NotAsked}, std::pair{MessageAnswer::Yes, Writer::Writes},
        std::pair{MessageAnswer::Yes, Writer::Declined}}) {
    FlagsGuard flags(0);
    ScratchFolder settings;
    // Keeps the emulation setting in a scratch folder; the window is handed this object through
    // its options and reads the value back from it.
    const BrowserEmulation emulation(kwTools::ProgramPath(), settings.Path());
    MainWindow::Options options;
    options.emulation = &emulation;
    options.privileged = [] { return false; };  // the ordinary user this stands for
    WindowHarness harness(WindowHarness::TwoAdapters(), std::move(options));
    const bool writes = writer == Writer::Writes;
    // The launch reports success only in the Writes run; in the Declined run the reported failure
    // is what leads to the second, warning message.
    harness.shell.result = writes;
    // Plays the elevated writer: in the Writes run it stores the setting while the launch is still
    // in progress, so the value is already there when the window reads it again after waiting.
    harness.shell.onLaunch = [&emulation, writes](const ShellRequest&) {
      if (writes) emulation.SetEmulation();
    };
    harness.Show();
    harness.AddDevice("192.168.1.20", kOrdinaryMac);
    MenuPerson person;
    person.choice = "Enable Browser Emulation";
    // Queued answers are consumed in order by the message boxes, and the question is the first
    // one.
    harness.messages.answers.push_back(answer);
    RightClick(harness, 0);
    Settle();
    ASSERT_GE(harness.messages.shown.size(), 1u);
    const MessageRequest& asked = harness.messages.shown[0];
    EXPECT_EQ(asked.text,
              "Enabling the embedded browser is a single-time task requiring a restart with admin rights, do you "
              "want to enable it now?");
    EXPECT_EQ(asked.caption, "Vantrel");
    EXPECT_EQ(asked.icon, MessageIcon::Question);
    EXPECT_EQ(asked.buttons, MessageButtons::YesNo);
    // In all three runs no admin restart is requested and the window stays visible; enabling goes
    // through the waited-for writer only.
    EXPECT_EQ(BYRESTARTASADMIN, 0);
    EXPECT_TRUE(harness.Window().isVisible());
    // After No, nothing was launched and the question was the only message.
    if (writer == Writer::NotAsked) {
      EXPECT_TRUE(harness.shell.launched.empty());
      EXPECT_EQ(harness.messages.shown.size(), 1u);
      continue;
    }
    ASSERT_EQ(harness.shell.launched.size(), 1u);
    const ShellRequest& writerRun = harness.shell.launched[0];
    // The writer is this same program run with the single switch /SetEmulation, elevated and
    // waited for, so the window only reads the setting back after it has finished.
    EXPECT_EQ(writerRun.file, kwTools::ProgramPath());
    EXPECT_EQ(writerRun.arguments, std::vector<std::string>{"/SetEmulation"});
    EXPECT_TRUE(writerRun.elevate);
    EXPECT_TRUE(writerRun.wait);
    if (writer == Writer::Writes) {
      EXPECT_EQ(harness.messages.shown.size(), 1u);
      // Only the global flag shows that the window reread the setting; no further message was
      // shown in this run.
      EXPECT_EQ(BYBROWSEREMULATION, 1);
      // The item is greyed now, and a double click no longer says "disabled".
      RightClick(harness, 0);
      ASSERT_GE(person.offered.size(), 4u);
      // Index 3 is the Enable item: two launch items and a separator come before it.
      EXPECT_FALSE(person.offered[3].enabled);
    } else {
      ASSERT_EQ(harness.messages.shown.size(), 2u);
      EXPECT_EQ(harness.messages.shown[1].icon, MessageIcon::Warning);
      // An rfind starting at position 0 returning 0 means the text begins with that phrase;
      // anything after it is left free.
      EXPECT_EQ(harness.messages.shown[1].text.rfind("The embedded browser was not enabled", 0), 0u);
      EXPECT_EQ(BYBROWSEREMULATION, 0);
    }
  }
}

// A root window (su, sudo, a root login, pkexec) never loads the web engine,
// even with the flag on; it says why and points to the external browser.
TEST(MainWindowBrowserPane, ARootWindowNeverCreatesThePane) {
  // Only meaningful under an effective user id of 0; otherwise the window would be allowed to
  // create the pane.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  FlagsGuard flags(1);
  WindowHarness harness;
  harness.Show();
  harness.AddDevice("192.168.1.20", kOrdinaryMac);
  // A double click on the row is the action that would open the pane when emulation is on.
  QTest::mouseDClick(List(harness)->viewport(), Qt::LeftButton, {}, RowCentre(harness, 0));
  EXPECT_FALSE(harness.Window().Browser().Created());
  EXPECT_FALSE(harness.Window().BrowserShowing());
  ASSERT_EQ(harness.messages.shown.size(), 1u);
  // A single message must point to the right-click menu and name administrator rights as the
  // reason.
  EXPECT_NE(harness.messages.shown[0].text.find("right-click"), std::string::npos);
  EXPECT_NE(harness.messages.shown[0].text.find("administrator rights"), std::string::npos);

  // Even a window told it is unprivileged: the pane itself refuses.
  MainWindow::Options options;
  // The second harness claims to be unprivileged while the process is still root, and the pane is
  // still not created, so the refusal does not depend on this option. Both harnesses exist at the
  // same time, each with its own message log.
  options.privileged = [] { return false; };
  WindowHarness told(WindowHarness::TwoAdapters(), std::move(options));
  told.Show();
  told.AddDevice("192.168.1.20", kOrdinaryMac);
  QTest::mouseDClick(List(told)->viewport(), Qt::LeftButton, {}, RowCentre(told, 0));
  EXPECT_FALSE(told.Window().Browser().Created());
  EXPECT_FALSE(told.Window().BrowserShowing());
  EXPECT_EQ(told.messages.shown.size(), 1u);
}

// A popup on an empty list and a dismissed popup on a full one must cause no side effect at all.
TEST(MainWindowMenu, NothingChosenDoesNothing) {
  FlagsGuard flags(0);
  int chooserOpened = 0;
  MainWindow::Options options;
  // Counts openings of the file chooser; it returns an empty path, but it is never reached when
  // nothing is chosen.
  options.chooseFile = [&chooserOpened](bool) {
    ++chooserOpened;
    return std::string();
  };
  WindowHarness harness(WindowHarness::TwoAdapters(), std::move(options));
  harness.Show();
  MenuPerson person;
  RightClick(harness, 0);  // an empty list: only the list's own items
  EXPECT_EQ(person.shown, 1);
  // Without a row under the click, only the two list-wide items remain and no separators are
  // shown.
  EXPECT_EQ(person.Texts(), (std::vector<std::string>{"Save list as\u2026", "Compare with a saved list\u2026"}));
  harness.AddDevice("192.168.1.20", kOrdinaryMac);
  RightClick(harness, 0);  // dismissed
  EXPECT_EQ(person.shown, 2);
  EXPECT_EQ(chooserOpened, 0);
  EXPECT_TRUE(harness.dialogs.empty());
  EXPECT_TRUE(harness.shell.launched.empty());
  EXPECT_TRUE(harness.messages.shown.empty());
}

// With emulation off, a double click gives one plain message with an Ok button and no icon, keeps
// the IE widget hidden, leaves the engine uncreated and launches nothing.
TEST(MainWindowBrowserPane, DoubleClickWithEmulationOffExplains) {
  FlagsGuard flags(0);
  WindowHarness harness;
  harness.Show();
  harness.AddDevice("192.168.1.20", kOrdinaryMac);
  QTest::mouseDClick(List(harness)->viewport(), Qt::LeftButton, {}, RowCentre(harness, 0));
  ASSERT_EQ(harness.messages.shown.size(), 1u);
  const MessageRequest& shown = harness.messages.shown[0];
  EXPECT_EQ(shown.text,
            "The embedded browser is disabled, please use right-click to launch an external browser instead");
  EXPECT_EQ(shown.caption, "Vantrel");
  EXPECT_EQ(shown.icon, MessageIcon::None);
  EXPECT_EQ(shown.buttons, MessageButtons::Ok);
  EXPECT_FALSE(harness.Window().BrowserShowing());
  EXPECT_TRUE(harness.Control("IE")->isHidden());
  EXPECT_FALSE(harness.Window().Browser().Created());
  EXPECT_TRUE(harness.shell.launched.empty());
}

// With emulation on, only a double click may create the engine; a single click followed by the
// pane reset that a sweep runs must leave it uncreated and hidden.
TEST(MainWindowBrowserPane, SingleClickAndSweepStartLeaveTheEngineAlone) {
  FlagsGuard flags(1);
  WindowHarness harness;
  harness.Show();
  harness.AddDevice("192.168.1.20", kOrdinaryMac);
  QTest::mouseClick(List(harness)->viewport(), Qt::LeftButton, {}, RowCentre(harness, 0));
  harness.Window().ResetBrowserPane();  // what a sweep's start does
  EXPECT_FALSE(harness.Window().BrowserShowing());
  EXPECT_FALSE(harness.Window().Browser().Created());
}

// Loads a named picture from the program's resources and decodes the bytes placed in
// RESOURCEINFO.SDATA. The EXPECT records a failed load without stopping, and a failed decode gives
// a null image, which then fails the comparisons that follow.
QImage Picture(const char* name) {
  kwResource resources;
  EXPECT_NE(resources.LoadImage(name), 0u) << name;
  return QImage::fromData(QByteArray::fromStdString(resources.RESOURCEINFO.SDATA));
}

// Show All starts on, with both rows listed. Each click on its region toggles the slider picture
// and the row filter together: off leaves only the maker's device, on brings the ordinary one
// back, and no click launches anything.
TEST(MainWindowShowAll, SliderTogglesPictureAndList) {
  WindowHarness harness;
  harness.Show();
  harness.AddDevice("192.168.1.30", kOrdinaryMac);
  harness.AddDevice("192.168.1.11", kMakerMac);
  auto* slider = harness.Control<QLabel>("IMAGE_BYSHOWALL");
  const QImage on = Picture("Slider-On.png");
  const QImage off = Picture("Slider-Off.png");
  // If both pictures were equal, the comparisons below could not tell the two states apart.
  ASSERT_NE(on, off);
  // The expected image is converted to the format the pixmap returns, so only the pixels are
  // compared and not the storage format.
  EXPECT_EQ(slider->pixmap().toImage(), on.convertToFormat(slider->pixmap().toImage().format()));
  EXPECT_EQ(ShownAddresses(harness), (std::vector<std::string>{"192.168.1.11", "192.168.1.30"}));

  // Holds references to on and off, which outlive the array; the steps run in order and each step
  // depends on the state the one before left behind.
  const struct {
    const QImage& picture;
    std::vector<std::string> rows;
  } steps[] = {{off, {"192.168.1.11"}}, {on, {"192.168.1.11", "192.168.1.30"}}};
  for (const auto& step : steps) {
    QTest::mouseClick(harness.Control("REGION_BYSHOWALL"), Qt::LeftButton);
    const QImage shown = slider->pixmap().toImage();
    EXPECT_EQ(shown, step.picture.convertToFormat(shown.format()));
    EXPECT_EQ(ShownAddresses(harness), step.rows);
  }
  EXPECT_TRUE(harness.shell.launched.empty());
}

// Runs without Show because it reads the model directly. Model row i must match DisplayQ[i], the
// controller's rows in display order, whose STYLE_COLUMN1 to STYLE_COLUMN3 fields map through
// StyleColour to the foreground of the first three columns.
TEST(MainWindowShowAll, RowsAreColouredByTheirStyles) {
  WindowHarness harness;
  harness.AddDevice("192.168.1.30", kOrdinaryMac);
  harness.AddDevice("192.168.1.11", kMakerMac);
  const QAbstractItemModel* model = List(harness)->model();
  const std::vector<DeviceRow>& rows = harness.Window().Controller().lists.DisplayQ;
  ASSERT_EQ(model->rowCount(), 2);
  for (int row = 0; row < 2; ++row) {
    const DeviceRow& device = rows[static_cast<std::size_t>(row)];
    const long styles[] = {device.STYLE_COLUMN1, device.STYLE_COLUMN2, device.STYLE_COLUMN3};
    for (int column = 0; column < 3; ++column) {
      EXPECT_EQ(model->index(row, column).data(Qt::ForegroundRole).value<QBrush>().color(),
                DeviceListModel::StyleColour(styles[column]));
    }
  }
  // The maker's row comes first, carries BYQUARNEL_ITEM 1 and has a coloured third column; the
  // ordinary row keeps black text and shows a vendor name in its third column.
  EXPECT_EQ(rows[0].BYQUARNEL_ITEM, 1);
  EXPECT_NE(model->index(0, 2).data(Qt::ForegroundRole).value<QBrush>().color(), QColor(Qt::black));
  EXPECT_EQ(model->index(1, 0).data(Qt::ForegroundRole).value<QBrush>().color(), QColor(Qt::black));
  EXPECT_EQ(model->index(1, 2).data().toString(), QStringLiteral("Intel Corporate"));
}

// Two cameras on one factory address are two rows; each row's address cell is
// marked and says how many devices answer there. A row alone at its address is not.
TEST(MainWindowSharedAddress, RowsSharingAnAddressAreMarked) {
  WindowHarness harness;
  harness.Show();
  // The row at .65 is the only row at its address, yet its expected tooltip says 3 devices, the
  // number passed here, so the mark is not produced by counting rows alone.
  harness.AddDevice("192.168.1.64", "0A:C5:D2:E1:00:11", 2);
  harness.AddDevice("192.168.1.64", "0A:C5:D2:E1:00:12", 2);
  harness.AddDevice("192.168.1.65", "0A:C5:D2:E1:00:13", 3);
  harness.AddDevice("192.168.1.20", kOrdinaryMac);
  QTableView* list = List(harness);
  const QAbstractItemModel* model = list->model();
  ASSERT_EQ(ShownAddresses(harness),
            (std::vector<std::string>{"192.168.1.20", "192.168.1.64", "192.168.1.64", "192.168.1.65"}));
  const char* tooltips[] = {"", "2 devices answer at 192.168.1.64", "2 devices answer at 192.168.1.64",
                            "3 devices answer at 192.168.1.65"};
  // Grabs the viewport once, after all rows are in, so the pixel checks see what is actually
  // painted.
  const QImage drawn = list->viewport()->grab().toImage();
  for (int row = 0; row < 4; ++row) {
    // A row counts as marked exactly when its expected tooltip is non-empty; the first row, at
    // .20, is the only one unmarked.
    const bool marked = *tooltips[row] != '\0';
    const QModelIndex address = model->index(row, 0);
    EXPECT_EQ(ShownText(address.data(Qt::ToolTipRole)), tooltips[row]) << row;
    EXPECT_EQ(address.data(Qt::BackgroundRole).isValid(), marked) << row;
    if (marked) {
      // Marked address cells all share one background colour, separate from the style colours used
      // for text.
      EXPECT_EQ(address.data(Qt::BackgroundRole).value<QBrush>().color(), DeviceListModel::SharedAddressColour());
    }
    // The text keeps its style's colour; only the address cell is marked.
    EXPECT_EQ(address.data(Qt::ForegroundRole).value<QBrush>().color(),
              DeviceListModel::StyleColour(harness.Window().Controller().lists.DisplayQ[row].STYLE_COLUMN1));
    // Columns 1 and 2 carry neither a background nor a tooltip on any row, shared address or not.
    for (int column = 1; column < 3; ++column) {
      EXPECT_FALSE(model->index(row, column).data(Qt::BackgroundRole).isValid()) << row << "," << column;
      EXPECT_FALSE(model->index(row, column).data(Qt::ToolTipRole).isValid()) << row << "," << column;
    }
    // And the mark is what the person sees: the cell's empty right end.
    const QRect cell = list->visualRect(address);
    // Samples three pixels in from the cell's right edge at its vertical centre, past the end of
    // the address text, so the colour found there is the painted background.
    const QColor seen = drawn.pixelColor(cell.right() - 3, cell.center().y());
    EXPECT_EQ(seen == DeviceListModel::SharedAddressColour(), marked) << row << " " << seen.name().toStdString();
  }
}

// "Any subnet of the cable": the popup offers a temporary address only for a
// device heard on the cable at an address outside every network of the chosen
// adapter (its prefix lengths decide), never for one beyond a router.
TEST(MainWindowMenu, TheTemporaryAddressItemOnlyForADeviceOutsideTheChosenAdapter) {
  constexpr const char* kItem = "Add a temporary address to reach this device";
  AdapterEntry wide = WindowHarness::Adapter("Wide", {"10.0.0.7"}, "eth3");
  // One prefix length for each address in the adapter's address list.
  wide.PREFIXQ = {16};
  const struct {
    std::vector<AdapterEntry> adapters;
    const char* address;
    const char* mac;
    bool offered;
  } cases[] = {
      {WindowHarness::TwoAdapters(), "192.168.1.64", kOrdinaryMac, false},  // the first address's /24
      {WindowHarness::TwoAdapters(), "10.0.0.99", kOrdinaryMac, false},     // the second address's /24
      {WindowHarness::TwoAdapters(), "192.168.10.1", kMakerMac, true},      // a camera's factory address
      {WindowHarness::TwoAdapters(), "10.0.1.5", kOrdinaryMac, true},
      {{wide}, "10.0.1.5", kOrdinaryMac, false},  // inside a /16
      {{wide}, "10.1.0.5", kOrdinaryMac, true},
      {WindowHarness::TwoAdapters(), "10.78.0.10", "", false},  // answered through a router
  };
  for (const auto& c : cases) {
    FlagsGuard flags(1);
    WindowHarness harness(c.adapters);
    harness.Show();
    harness.AddDevice(c.address, c.mac);
    MenuPerson person;
    RightClick(harness, 0);
    ASSERT_EQ(person.shown, 1) << c.address;
    std::vector<std::string> expected = {"Launch browser .. http://" + std::string(c.address),
                                         "Launch browser .. https://" + std::string(c.address),
                                         "",
                                         "Enable Browser Emulation",
                                         "",
                                         "Copy MAC Address to Clipboard"};
    // When offered, the item sits after Copy MAC with its own separator, and the list items always
    // come last.
    if (c.offered) expected.insert(expected.end(), {"", kItem});
    expected.insert(expected.end(), {"", "Save list as\u2026", "Compare with a saved list\u2026"});
    // Names the adapter in the failure text, since the same address appears on different adapters.
    EXPECT_EQ(person.Texts(), expected) << c.address << " on " << c.adapters.front().SZNAME;
  }

  // The chosen adapter decides: on the camera switch the office device is foreign.
  FlagsGuard flags(1);
  WindowHarness harness;
  harness.Show();
  harness.AddDevice("192.168.1.64", kOrdinaryMac);
  MenuPerson person;
  RightClick(harness, 0);
  // Reads person.Texts() at the moment it is called, so each call sees the items of the most
  // recent popup.
  const auto offersItem = [&person, kItem] {
    const std::vector<std::string> texts = person.Texts();
    return std::find(texts.begin(), texts.end(), kItem) != texts.end();
  };
  EXPECT_FALSE(offersItem());
  auto* adapters = harness.Control<QComboBox>("SADAPTER_NAME");
  // setCurrentIndex alone does not emit activated, since Qt emits that signal only for user
  // selection; the signal is emitted by hand so the window reacts as it would to a person choosing
  // the second adapter.
  adapters->setCurrentIndex(1);
  emit adapters->activated(1);
  // The same device, on the newly chosen adapter, now lies outside its networks and is offered the
  // item.
  RightClick(harness, 0);
  EXPECT_TRUE(offersItem());
}

// A row off the adapter's networks, or without an IPv4 address, has its
// address in a colour of its own and says so in its tooltip, with what every
// method told; a device a way of discovery heard off the adapter's networks
// is offered the temporary address even without a MAC.
TEST(MainWindowForeignRows, AreMarkedAndCanBeReached) {
  DeviceRow on;
  on.SetAddress("192.168.1.20");
  on.SMAC = kOrdinaryMac;
  // Copies of the first row share its MAC and change only what each case is about: being off the
  // adapter with identity details, or having no IPv4 address.
  DeviceRow off = on;
  off.SetAddress("192.168.0.90");
  off.offAdapter = true;
  off.identity.Set(DeviceField::Name, "Gate camera");
  off.identity.AddMethod("Factory address");
  off.identity.AddMethod("SSDP");
  DeviceRow bare = on;
  bare.SetAddress("");
  bare.identity.Set(DeviceField::Ipv6, "fe80::2aa:ff:fe00:1");
  const std::vector<DeviceRow> rows = {on, off, bare};
  // Builds the model straight from the rows without a window, so only the model's own formatting
  // is under test.
  DeviceListModel model(rows);
  const struct {
    const char* shown;
    const char* tooltip;
  } cases[] = {
      {"192.168.1.20", ""},
      {"192.168.0.90", "Not on this adapter's networks\nName: Gate camera\nHeard by: Factory address, SSDP"},
      {"fe80::2aa:ff:fe00:1", "IPv4 address unknown\nIPv6 address: fe80::2aa:ff:fe00:1"},
  };
  for (int row = 0; row < 3; ++row) {
    SCOPED_TRACE(row);
    const QModelIndex address = model.index(row, DeviceListModel::kAddress);
    EXPECT_EQ(address.data().toString().toStdString(), cases[row].shown);
    EXPECT_EQ(ShownText(address.data(Qt::ToolTipRole)), cases[row].tooltip);
    // Only the on-network row keeps its style colour; both the off-adapter row and the row without
    // IPv4 use the foreign colour.
    EXPECT_EQ(address.data(Qt::ForegroundRole).value<QBrush>().color() == DeviceListModel::ForeignColour(), row > 0);
  }

  FlagsGuard flags(1);
  WindowHarness harness;
  harness.Show();
  // Without a discovery method this routed device, which has no MAC, is not offered the item (the
  // last case in the test above).
  harness.AddDevice("10.78.0.10", "");
  DeviceIdentity heard;
  heard.AddMethod("WS-Discovery");
  DeviceLists& lists = harness.Window().Controller().lists;
  // Adding a method is what marks the device as heard. The rows are then rebuilt and the window
  // told, in that order, so the popup sees the merged identity.
  lists.MergeIdentity("10.78.0.10", "", heard);
  lists.RebuildDisplayQ();
  harness.Window().DisplayChanged();
  MenuPerson person;
  RightClick(harness, 0);
  const std::vector<std::string> texts = person.Texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Add a temporary address to reach this device"), texts.end());
}

// Choosing the item opens Advanced Settings on the Information tab with a free
// address of the device's /24 and a /24 mask, ready for "Add Address".
TEST(MainWindowMenu, TheTemporaryAddressItemProposesAFreeAddressInAdvancedSettings) {
  FlagsGuard flags(1);
  // Replaces the dialog's elevation check with one that returns 1 and keeps the previous check,
  // which is put back right after the click.
  const auto elevation = AdvancedSettingsWindow::SetElevationCheck([] { return 1; });
  std::vector<std::string> asked;
  MainWindow::Options options;
  // Records which device address the window asks about and always proposes the same free address.
  options.proposeFreeAddress = [&asked](const std::string& device) {
    asked.push_back(device);
    return std::string("192.168.10.7");
  };
  WindowHarness harness(WindowHarness::TwoAdapters(), std::move(options));
  harness.Show();
  harness.AddDevice("192.168.10.1", kMakerMac);
  struct {
    QString address, mask;
    int tab = -1;
    bool canAdd = false;
  } seen;
  // Reads the dialog's address, mask, tab and Add button state by object name while the harness
  // has the dialog open.
  harness.inWindow = [&seen](QDialog& dialog) {
    seen.address = dialog.findChild<QLineEdit*>(QStringLiteral("SIPADDRESS"))->text();
    seen.mask = dialog.findChild<QLineEdit*>(QStringLiteral("SSUBNETMASK"))->text();
    seen.tab = dialog.findChild<QTabWidget*>(QStringLiteral("SHEET1"))->currentIndex();
    const auto* add = dialog.findChild<QPushButton*>(QStringLiteral("SAVEBUTTON"));
    // Add counts as ready only if the button is both shown and enabled.
    seen.canAdd = !add->isHidden() && add->isEnabled();
  };
  MenuPerson person;
  person.choice = "Add a temporary address to reach this device";
  RightClick(harness, 0);
  AdvancedSettingsWindow::SetElevationCheck(elevation);
  EXPECT_EQ(asked, std::vector<std::string>{"192.168.10.1"});
  EXPECT_EQ(harness.dialogs, std::vector<std::string>{"AdvancedSettingsWindow"});
  EXPECT_EQ(seen.address, QStringLiteral("192.168.10.7"));
  EXPECT_EQ(seen.mask, QStringLiteral("255.255.255.0"));
  EXPECT_EQ(seen.tab, AdvancedSettingsWindow::kInformation);
  EXPECT_TRUE(seen.canAdd);
  EXPECT_TRUE(harness.messages.shown.empty());
  EXPECT_TRUE(harness.Window().isVisible());
}

TEST(MainWindowMenu, NoFreeAddressForTheDeviceSaysSo) {
  FlagsGuard flags(1);
  MainWindow::Options options;
  options.proposeFreeAddress = [](const std::string&) { return std::string(); };
  WindowHarness harness(WindowHarness::TwoAdapters(), std::move(options));
  harness.Show();
  harness.AddDevice("192.168.10.1", kMakerMac);
  MenuPerson person;
  person.choice = "Add a temporary address to reach this device";
  RightClick(harness, 0);
  EXPECT_TRUE(harness.dialogs.empty());
  ASSERT_EQ(harness.messages.shown.size(), 1u);
  EXPECT_EQ(harness.messages.shown[0].text,
            "No free address was found in 192.168.10.0/24 to reach 192.168.10.1: every address there answered in the "
            "last sweep.");
  EXPECT_EQ(harness.messages.shown[0].caption, "Vantrel");
}

// Each fixed region shows a pointing-hand cursor, and one click launches exactly one document
// request for its page. The log is cleared before each click so that entry 0 belongs to this
// region.
TEST(MainWindowRegions, FixedRegionsOpenTheMakersPages) {
  const ScopedVariable user("PKEXEC_UID", "1000");  // as root, pages open as the person who asked
  WindowHarness harness;
  harness.Show();
  const struct {
    const char* region;
    const char* url;
  } cases[] = {{"REGION_SENDORA", "https://sendora.example/"},
               {"REGION_QUARNEL", "https://quarnel.example/"},
               {"REGION_CAMVORA", "https://quarnel.example/store"},
               {"REGION_1", "https://norvex.example/"},
               {"REGION_2", "https://quellon.example/"}};
  for (const auto& c : cases) {
    harness.shell.launched.clear();
    QWidget* region = harness.Control(c.region);
    EXPECT_EQ(region->cursor().shape(), Qt::PointingHandCursor) << c.region;
    QTest::mouseClick(region, Qt::LeftButton);
    ASSERT_EQ(harness.shell.launched.size(), 1u) << c.region;
    EXPECT_EQ(harness.shell.launched[0].file, c.url);
    EXPECT_EQ(harness.shell.launched[0].kind, ShellRequest::Kind::Document);
  }
}

// Started as root with nobody to open a page for (a root login, su without a
// login user): every way to a page says so and names the address; none is silent.
TEST(MainWindowRegions, AsRootWithNobodyToOpenAPageForEveryWaySaysSo) {
  // Needs root and no known login user; the two ScopedVariable objects with nullptr remove the
  // variables that would otherwise name someone to open pages for.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  if (LoginUserKnown()) GTEST_SKIP() << "this session has a login user, who would get the pages";
  const ScopedVariable pkexecUser("PKEXEC_UID", nullptr);
  const ScopedVariable sudoUser("SUDO_UID", nullptr);
  FlagsGuard flags(0);
  WindowHarness harness;
  harness.Show();
  harness.AddDevice("192.168.1.20", kOrdinaryMac);
  MenuPerson person;
  std::vector<std::string> expected;
  // Expected URLs are appended in the same order as the actions, so the i-th warning must belong
  // to the i-th action.
  for (const char* scheme : {"http://", "https://"}) {
    person.choice = std::string("Launch browser .. ") + scheme + "192.168.1.20";
    RightClick(harness, 0);
    expected.push_back(std::string(scheme) + "192.168.1.20");
  }
  for (const auto& [region, url] : {std::pair{"REGION_CAMVORA", "https://quarnel.example/store"},
                                    std::pair{"REGION_3", "https://lumarc.example/"}}) {
    QTest::mouseClick(harness.Control(region), Qt::LeftButton);
    expected.push_back(url);
  }
  EXPECT_TRUE(harness.shell.launched.empty());
  ASSERT_EQ(harness.messages.shown.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const MessageRequest& m = harness.messages.shown[i];
    EXPECT_EQ(m.icon, MessageIcon::Warning);
    // Each warning must contain its URL enclosed in '|' characters; since nothing is launched,
    // these messages are the only result of every click.
    EXPECT_NE(m.text.find("|" + expected[i] + "|"), std::string::npos) << m.text;
  }
}

// Runs one dialog that does not ask for a restart and one that does. Only after the Advanced
// Settings dialog requests a restart with /Advanced are the restart flag and switch set and the
// main window hidden; FlagsGuard clears both flags afterwards.
TEST(MainWindowRegions, OnlyAdvancedSettingsAskingForRestartClosesTheWindow) {
  FlagsGuard flags(0);
  WindowHarness harness;
  harness.Show();
  // The hook receives each dialog's name and requests a restart only for Advanced Settings, so the
  // About dialog returns normally.
  harness.inDialog = [](const std::string& window) {
    if (window == "AdvancedSettingsWindow") RequestAdminRestart("/Advanced");
  };
  harness.Control<QPushButton>("ABOUTBUTTON")->click();
  Settle();
  EXPECT_TRUE(harness.Window().isVisible());
  harness.Control<QPushButton>("ADVANCEDBUTTON")->click();
  Settle();
  EXPECT_EQ(BYRESTARTASADMIN, 1);
  EXPECT_EQ(SRESTARTSWITCH, "/Advanced");
  EXPECT_FALSE(harness.Window().isVisible());
}

}  // namespace
