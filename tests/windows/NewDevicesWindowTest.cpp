/*
 * Tests of the new-devices window and its DeviceListModel. Rows built by Row go into the window's
 * constructor, and each test reads the model through the window's table view: order, colours,
 * tooltips, headers and the Device column. MenuChoice swaps PopupMenucl's presenter for as long as
 * it lives, so a right-click menu gets an answer without a person, and it puts the previous
 * presenter back on destruction; each choice is therefore scoped in its own block. RightClick
 * emits the view's context-menu signal at a row's first cell. Identities that arrive later go
 * through TakeIdentities, which is checked for row order, kept selection and dataChanged counts.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QBrush>
#include <QClipboard>
#include <QHeaderView>
#include <QMenu>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTextDocument>
#include <functional>

#include "support/RecordingMessagePresenter.h"
#include "support/RecordingShellLauncher.h"
#include "support/ScopedVariable.h"
#include "toolkit/widgets/PopupMenucl.h"
#include "windows/DeviceListModel.h"
#include "windows/NewDevicesWindow.h"

namespace {
// Builds a row with one style number in all three style fields. The vendor text is padded to 64
// characters, so the first test's exact "** Sendora **" proves the model strips that padding
// before showing it.
DeviceRow Row(const std::string& address, const std::string& mac, const std::string& description, long style = 1) {
  DeviceRow row;
  row.SetAddress(address);
  row.SMAC = mac;
  row.SVENDOR = description;
  row.SVENDOR.resize(64, ' ');  // as the vendor lookup pads it
  row.STYLE_COLUMN1 = row.STYLE_COLUMN2 = row.STYLE_COLUMN3 = style;
  return row;
}

// Chooses the menu item with the given number, as a person would, and keeps
// the texts of the menu it was shown; meanwhile runs while the menu is open.
class MenuChoice {
 public:
  // The presenter lambda captures this, so the MenuChoice must outlive every menu shown while it
  // is installed. meanwhile runs before the actions are read, so model changes it makes happen
  // with the menu already built and the row already picked.
  explicit MenuChoice(long item, std::function<void()> meanwhile = {})
      : previous_(PopupMenucl::SetPresenter([this, item, meanwhile](QMenu& menu) -> QAction* {
          if (meanwhile) meanwhile();
          long number = 0;
          QAction* chosen = nullptr;
          // Cleared on every show, so texts always holds the last menu shown.
          texts.clear();
          for (QAction* action : menu.actions()) {
            if (action->isSeparator()) continue;
            texts.push_back(action->text().toStdString());
            // Numbers count from 1 over non-separator actions only; with item 2 and actions [http,
            // separator, https], number reaches 2 at https. A number that matches no action leaves
            // chosen null.
            if (++number == item) chosen = action;
          }
          return chosen;
        })) {}
  // Restores whatever presenter was installed before, so nested MenuChoices must end in reverse
  // order of creation.
  ~MenuChoice() { PopupMenucl::SetPresenter(previous_); }
  std::vector<std::string> texts;

 private:
  PopupMenucl::Presenter previous_;
};

// A tooltip as the person reads it.
std::string ShownText(const QVariant& tooltip) {
  // Going through QTextDocument turns entities such as &lt; back into the characters a person
  // sees. An empty or invalid tooltip gives "", which is what unmarked rows are compared with.
  QTextDocument document;
  document.setHtml(tooltip.toString());
  return document.toPlainText().toStdString();
}

// Emitting customContextMenuRequested directly runs the window's handler with no mouse event.
// visualRect is only meaningful once the view is shown and laid out.
void RightClick(NewDevicesWindow& window, int row) {
  QTableView* list = window.List();
  const QRect cell = list->visualRect(list->model()->index(row, 0));
  emit list->customContextMenuRequested(cell.center());
}

TEST(NewDevices, ListedInAddressOrderWithTheMainListsLook) {
  const std::vector<DeviceRow> found = {Row("192.168.1.20", "00:1B:21:3C:00:30", "Intel Corporate"),
                                        Row("192.168.1.3", "0A:C5:D2:E1:00:11", "** Sendora **", 2)};
  NewDevicesWindow window(found);
  window.show();
  EXPECT_EQ(window.windowTitle(), QStringLiteral("New Devices"));
  const QAbstractItemModel* model = window.List()->model();
  ASSERT_EQ(model->rowCount(), 2);
  EXPECT_EQ(model->data(model->index(0, 0)).toString(), QStringLiteral("192.168.1.3"));
  EXPECT_EQ(model->data(model->index(1, 0)).toString(), QStringLiteral("192.168.1.20"));
  // The maker's row keeps its label, without the lookup's padding, and its colour.
  EXPECT_EQ(model->data(model->index(0, 2)).toString(), QStringLiteral("** Sendora **"));
  for (int column = 0; column < 3; ++column) {
    EXPECT_EQ(model->data(model->index(0, column), Qt::ForegroundRole).value<QBrush>().color(), QColor(255, 0, 0));
    EXPECT_EQ(model->data(model->index(1, column), Qt::ForegroundRole).value<QBrush>().color(), QColor(0, 0, 0));
  }
  EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("IP Address"));
  EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), QStringLiteral("MAC Address"));
  EXPECT_EQ(model->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Description"));
  EXPECT_EQ(window.List()->toolTip(), QStringLiteral("Right Click = Launch External Browser"));
}

// Two new cameras on one factory address: both rows marked as in the main
// list, the others not; a tooltip that looks like markup stays text.
TEST(NewDevices, RowsSharingAnAddressAreMarked) {
  // Only the two .64 rows get sharing = 2. The model marks column 0 of those rows alone, with a
  // background and the "2 devices answer at" tooltip, while .9 sorts first and stays plain.
  std::vector<DeviceRow> found = {Row("192.168.1.64", "0A:C5:D2:E1:00:11", "** Sendora **", 2),
                                  Row("192.168.1.64", "0A:C5:D2:E1:00:12", "** Sendora **", 2),
                                  Row("192.168.1.9", "00:1B:21:3C:00:30", "Intel Corporate")};
  found[0].sharing = found[1].sharing = 2;
  NewDevicesWindow window(found);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const QAbstractItemModel* model = window.List()->model();
  // Grabbed after the window is exposed. Each cell's pixel 3 px inside its right edge, at mid
  // height, is compared with SharedAddressColour, which proves the background is painted and not
  // merely returned by the role.
  const QImage drawn = window.List()->viewport()->grab().toImage();
  const struct {
    const char* address;
    const char* tooltip;
  } rows[] = {{"192.168.1.9", ""},
              {"192.168.1.64", "2 devices answer at 192.168.1.64"},
              {"192.168.1.64", "2 devices answer at 192.168.1.64"}};
  for (int row = 0; row < 3; ++row) {
    const QModelIndex address = model->index(row, 0);
    // A row counts as marked exactly when its expected tooltip is non-empty.
    const bool marked = *rows[row].tooltip != '\0';
    EXPECT_EQ(address.data().toString().toStdString(), rows[row].address);
    EXPECT_EQ(ShownText(address.data(Qt::ToolTipRole)), rows[row].tooltip) << row;
    EXPECT_EQ(address.data(Qt::BackgroundRole).isValid(), marked) << row;
    EXPECT_FALSE(model->index(row, 1).data(Qt::BackgroundRole).isValid()) << row;
    const QRect cell = window.List()->visualRect(address);
    EXPECT_EQ(drawn.pixelColor(cell.right() - 3, cell.center().y()) == DeviceListModel::SharedAddressColour(), marked)
        << row;
  }

  // An address that looks like markup: SharedAddressText returns it raw, while the model's tooltip
  // holds it as entities, so a person reads the tags as text.
  DeviceRow odd = Row("<b>1</b>", "", "");
  odd.sharing = 2;
  EXPECT_EQ(DeviceListModel::SharedAddressText(odd), "2 devices answer at <b>1</b>");
  const std::vector<DeviceRow> oddRows = {odd};
  DeviceListModel oddModel(oddRows);
  const QString tooltip = oddModel.index(0, 0).data(Qt::ToolTipRole).toString();
  EXPECT_TRUE(tooltip.contains(QStringLiteral("&lt;b&gt;1&lt;/b&gt;"))) << tooltip.toStdString();
}

// The fourth column tells what each device says about itself, and every cell
// of its row the details, as plain text whatever the device sent.
TEST(NewDevices, TheDeviceColumnAndItsTooltipsArePlainText) {
  // Identity fields carry markup. The Device column shows them verbatim, as Name followed by Model
  // in parentheses, or the title alone when only a Title is set. Its foreground follows the row's
  // style, as the other columns do.
  std::vector<DeviceRow> found = {Row("192.168.1.64", "0A:C5:D2:E1:00:11", "** Sendora **", 2),
                                  Row("192.168.1.9", "00:1B:21:3C:00:30", "Intel Corporate")};
  found[0].sharing = 2;
  found[0].identity.Set(DeviceField::Name, "<a href=\"http://evil.example/\">Gate</a>");
  found[0].identity.Set(DeviceField::Model, "VX-200");
  found[0].identity.Set(DeviceField::Server, "<script>x</script>");
  found[1].identity.Set(DeviceField::Title, "<img src=x>");
  NewDevicesWindow window(found);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const QAbstractItemModel* model = window.List()->model();
  ASSERT_EQ(model->columnCount(), 4);
  EXPECT_EQ(model->headerData(DeviceListModel::kDevice, Qt::Horizontal).toString(), QStringLiteral("Device"));
  // Rows in address order: .9 first.
  EXPECT_EQ(model->index(0, DeviceListModel::kDevice).data().toString(), QStringLiteral("<img src=x>"));
  EXPECT_EQ(model->index(1, DeviceListModel::kDevice).data().toString(),
            QStringLiteral("<a href=\"http://evil.example/\">Gate</a> (VX-200)"));
  EXPECT_EQ(model->index(0, DeviceListModel::kDevice).data(Qt::ForegroundRole).value<QBrush>().color(),
            QColor(0, 0, 0));
  EXPECT_EQ(model->index(1, DeviceListModel::kDevice).data(Qt::ForegroundRole).value<QBrush>().color(),
            QColor(255, 0, 0));
  for (int column = 0; column < 4; ++column) {
    EXPECT_EQ(ShownText(model->index(0, column).data(Qt::ToolTipRole)), "Page title: <img src=x>") << column;
    // found[0] is the .64 row, which sorts to row 1. Every column of that row shows its details,
    // and column 0 also puts the shared-address line and a newline in front of them.
    const std::string details = found[0].identity.Details();
    EXPECT_EQ(ShownText(model->index(1, column).data(Qt::ToolTipRole)),
              column == 0 ? "2 devices answer at 192.168.1.64\n" + details : details)
        << column;
    for (int row = 0; row < 2; ++row) {
      const QString raw = model->index(row, column).data(Qt::ToolTipRole).toString();
      // The raw tooltip must not contain the opening tags, which proves they were escaped rather
      // than dropped by the rendering in ShownText.
      for (const char* tag : {"<img", "<a ", "<script"}) EXPECT_FALSE(raw.contains(QLatin1String(tag))) << row;
    }
  }
  // The Device column reaches the list's right edge and no further.
  const QHeaderView* header = window.List()->horizontalHeader();
  // The last section stretches, so its start plus its width equals the viewport width exactly.
  EXPECT_EQ(header->sectionViewportPosition(DeviceListModel::kDevice) + header->sectionSize(DeviceListModel::kDevice),
            window.List()->viewport()->width());
}

// Identities that arrive while the window is open: each row takes its own
// device's, known by MAC, or by address for a device without one; the rows
// keep their order and the selection stays.
TEST(NewDevices, RowsTakeTheIdentitiesOfTheirDevices) {
  NewDevicesWindow window({Row("192.168.1.20", "00:1B:21:3C:00:30", "Intel Corporate"),
                           Row("192.168.1.3", "0A:C5:D2:E1:00:11", "** Sendora **", 2), Row("10.78.0.10", "", "")});
  window.show();
  window.List()->selectRow(2);
  const QAbstractItemModel* model = window.List()->model();
  QSignalSpy resets(model, &QAbstractItemModel::modelReset);
  QSignalSpy changes(model, &QAbstractItemModel::dataChanged);

  // devices[0] matches row .3 by MAC; devices[1] is at .20 but has another MAC, so it is not
  // taken; devices[2] has no MAC and matches by address; devices[3] matches no row and adds none.
  std::vector<DeviceRow> devices = {Row("192.168.1.3", "0A:C5:D2:E1:00:11", ""),   // the same MAC
                                    Row("192.168.1.20", "00:1B:21:3C:00:99", ""),  // another device at .20
                                    Row("10.78.0.10", "", ""),                     // no MAC: by address
                                    Row("192.168.1.77", "", "")};
  devices[0].identity.Set(DeviceField::Name, "Back office DVR");
  devices[1].identity.Set(DeviceField::Name, "Not this one");
  devices[2].identity.Set(DeviceField::Title, "Beyond the router");
  devices[3].identity.Set(DeviceField::Dns, "elsewhere.lab.example");
  window.TakeIdentities(devices);
  std::vector<std::string> shown;
  for (int row = 0; row < model->rowCount(); ++row) {
    shown.push_back(model->index(row, 0).data().toString().toStdString() + " " +
                    model->index(row, DeviceListModel::kDevice).data().toString().toStdString());
  }
  // In address order as numbers.
  EXPECT_EQ(shown,
            (std::vector<std::string>{"10.78.0.10 Beyond the router", "192.168.1.3 Back office DVR", "192.168.1.20 "}));
  // The update happens in place: no reset, a single dataChanged for all changed rows, and the
  // selection still on row 2.
  EXPECT_EQ(resets.count(), 0);
  EXPECT_EQ(changes.count(), 1);
  EXPECT_EQ(window.List()->selectionModel()->selectedRows().value(0).row(), 2);
  // Nothing new: no redraw.
  window.TakeIdentities(devices);
  EXPECT_EQ(changes.count(), 1);
}

TEST(NewDevices, StyleNumbersGiveTheListColours) {
  EXPECT_EQ(DeviceListModel::StyleColour(1), QColor(0, 0, 0));
  EXPECT_EQ(DeviceListModel::StyleColour(2), QColor(255, 0, 0));
  EXPECT_EQ(DeviceListModel::StyleColour(3), QColor(0, 0, 255));
}

TEST(NewDevices, PopupMenuOpensTheBrowserOrCopiesTheMac) {
  const std::vector<DeviceRow> found = {Row("192.168.1.3", "0A:C5:D2:E1:00:11", "** Sendora **", 2),
                                        Row("192.168.1.9", "", "")};
  NewDevicesWindow window(found);
  window.show();
  RecordingShellLauncher shell;
  const ScopedVariable user("PKEXEC_UID", "1000");  // as root, pages open as the person who asked
  QClipboard* clipboard = QGuiApplication::clipboard();

  {
    // NewDevicesWindow's k constants serve as MenuChoice item numbers. texts shows three
    // non-separator items, in order http, https, copy MAC.
    MenuChoice choice(NewDevicesWindow::kHttp);
    RightClick(window, 0);
    EXPECT_EQ(choice.texts,
              (std::vector<std::string>{"Launch browser .. http://192.168.1.3", "Launch browser .. https://192.168.1.3",
                                        "Copy MAC Address to Clipboard"}));
  }
  {
    MenuChoice choice(NewDevicesWindow::kHttps);
    RightClick(window, 0);
  }
  // The two browser choices each produce one document launch, not elevated and not waited for.
  // PKEXEC_UID is set above so a root run has a person to open the page for.
  ASSERT_EQ(shell.launched.size(), 2u);
  EXPECT_EQ(shell.launched[0].file, "http://192.168.1.3");
  EXPECT_EQ(shell.launched[1].file, "https://192.168.1.3");
  for (const ShellRequest& r : shell.launched) {
    EXPECT_EQ(r.kind, ShellRequest::Kind::Document);
    EXPECT_FALSE(r.elevate);
    EXPECT_FALSE(r.wait);
  }

  // Setting a known text first means an unchanged "kept" proves that nothing was copied.
  clipboard->setText(QStringLiteral("kept"));
  {
    MenuChoice choice(NewDevicesWindow::kCopyMac);
    RightClick(window, 1);  // no MAC address: the clipboard stays as it was
  }
  EXPECT_EQ(clipboard->text(), QStringLiteral("kept"));
  {
    MenuChoice choice(NewDevicesWindow::kCopyMac);
    RightClick(window, 0);
  }
  EXPECT_EQ(clipboard->text(), QStringLiteral("0A:C5:D2:E1:00:11"));
  {
    // A dismissed menu launches nothing, so the count stays at 2.
    MenuChoice dismissed(NewDevicesWindow::kDismissed);
    RightClick(window, 0);
  }
  EXPECT_EQ(shell.launched.size(), 2u);

  // Sorted by what devices say, a name that arrives while the menu is open
  // moves the rows: the choice still goes to the device clicked (no MAC).
  window.List()->sortByColumn(DeviceListModel::kDevice, Qt::AscendingOrder);
  // Only the copy gets a name. TakeIdentities runs inside the menu via meanwhile, after row 1 was
  // clicked, so the window must act on the device it captured at the click and not on whatever row
  // 1 holds afterwards.
  std::vector<DeviceRow> named = found;
  named[0].identity.Set(DeviceField::Name, "Yard camera");
  clipboard->setText(QStringLiteral("kept"));
  {
    MenuChoice choice(NewDevicesWindow::kCopyMac, [&] { window.TakeIdentities(named); });
    RightClick(window, 1);
  }
  EXPECT_EQ(clipboard->text(), QStringLiteral("kept"));
}

// As root with nobody to open a page for, the choice says so instead of
// doing nothing.
TEST(NewDevices, AsRootWithNobodyToOpenAPageForTheChoiceSaysSo) {
  // Runs only as root with no login user. Both SUDO_UID and PKEXEC_UID are cleared, so no person
  // is known, and the choice must end in exactly one message carrying the URL between '|' marks,
  // with no launch.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  if (LoginUserKnown()) GTEST_SKIP() << "this session has a login user, who would get the page";
  const ScopedVariable pkexecUser("PKEXEC_UID", nullptr);
  const ScopedVariable sudoUser("SUDO_UID", nullptr);
  NewDevicesWindow window({Row("192.168.1.3", "0A:C5:D2:E1:00:11", "** Sendora **", 2)});
  window.show();
  RecordingShellLauncher shell;
  RecordingMessagePresenter messages;
  MenuChoice choice(NewDevicesWindow::kHttps);
  RightClick(window, 0);
  EXPECT_TRUE(shell.launched.empty());
  ASSERT_EQ(messages.shown.size(), 1u);
  EXPECT_NE(messages.shown[0].text.find("|https://192.168.1.3|"), std::string::npos) << messages.shown[0].text;
}
}  // namespace
