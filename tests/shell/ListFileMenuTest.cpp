// "Save list as…" and "Compare with a saved list…": the list written in the
// format its name asks for, and a saved list read back as an earlier sweep, its
// new devices shown in the New Devices window. A chooser stands in for the file
// dialog; files live in a scratch folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractItemModel>
#include <QDialog>
#include <QTableView>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "WindowHarness.h"
#include "scan/DeviceListFile.h"
#include "scan/SweepController.h"
#include "shell/DeviceListActions.h"
#include "support/ScratchFolder.h"
#include "support/SmallFileSystem.h"
#include "windows/DeviceListModel.h"
#include "windows/NewDevicesWindow.h"

namespace {

constexpr const char* kSave = "Save list as\u2026";
constexpr const char* kCompare = "Compare with a saved list\u2026";

// The file dialog: hands out the next name, and notes what was asked.
struct Chooser {
  // Answers handed out front first; once the queue is empty each further call gets an empty
  // string, which the tests use as a cancelled dialog.
  std::vector<std::string> names;
  // One entry per dialog shown, in order, so a save followed by a compare reads {true, false}.
  std::vector<bool> asked;  // true: a name to save to
  // The lambda captures this, so the Chooser must outlive the window holding it; Fixture declares
  // chooser before harness, so it is destroyed after the window.
  std::function<std::string(bool)> Function() {
    return [this](bool save) {
      asked.push_back(save);
      if (names.empty()) return std::string();
      std::string name = names.front();
      names.erase(names.begin());
      return name;
    };
  }
};

// One shown main window whose file dialog is the chooser; by default it has the harness's two
// adapters.
struct Fixture {
  explicit Fixture(std::vector<AdapterEntry> adapters = WindowHarness::TwoAdapters()) {
    MainWindow::Options options;
    // Set before the harness is made, because the options are moved into it.
    options.chooseFile = chooser.Function();
    harness = std::make_unique<WindowHarness>(std::move(adapters), std::move(options));
    harness->Show();
  }
  // Chooses item from a row's menu (or, row -1, from the menu beside the rows)
  // with name as the file the person picks.
  void Choose(const char* item, const std::string& name, int row = 0) {
    // Exactly one name is queued, so a second dialog during the same choice would read as
    // cancelled.
    chooser.names = {name};
    person.choice = item;
    if (row < 0) RightClickBesideTheRows(*harness);
    else RightClick(*harness, row);
    // Lets queued events run so the chosen action has finished before the test looks at files or
    // messages.
    Settle();
  }
  // A reference into the controller's displayed list; callers copy it (as at 434) when later
  // changes must not alter what they compare against.
  const std::vector<DeviceRow>& Shown() { return harness->Window().Controller().lists.DisplayQ; }

  Chooser chooser;
  std::unique_ptr<WindowHarness> harness;
  MenuPerson person;
  // Where every file a test writes goes; tests check it stays empty when nothing should be saved.
  ScratchFolder folder;
};

// Read as binary so the bytes compare exactly with Render's output; a file that cannot be opened
// reads as an empty string.
std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> Addresses(const std::vector<DeviceRow>& rows) {
  std::vector<std::string> addresses;
  for (const DeviceRow& row : rows) addresses.push_back(row.SIPADDRESS + " " + row.SMAC);
  return addresses;
}

// Each item runs what it names, whichever items come before it in the menu.
TEST(ListFileMenu, EachMenuRunsTheChosenItem) {
  // With an address, a device is added and row 0 is right-clicked; with an empty one, the list
  // stays empty and the click lands beside the rows.
  const struct {
    const char* address;  // empty: the list is empty, a click beside the rows
    const char* mac;
    const char* item;
    bool save;
  } cases[] = {
      {"192.168.1.20", "00:1B:21:3C:00:30", kSave, true},
      {"192.168.1.20", "00:1B:21:3C:00:30", kCompare, false},
      {"192.168.10.1", "0A:C5:D2:E1:00:11", kSave, true},  // after the temporary address item
      {"192.168.10.1", "0A:C5:D2:E1:00:11", kCompare, false},
      {"", "", kSave, true},
      {"", "", kCompare, false},
  };
  for (const auto& c : cases) {
    Fixture f;
    // True when the address is non-empty.
    const bool row = *c.address != '\0';
    if (row) f.harness->AddDevice(c.address, c.mac);
    // An empty name is a cancelled dialog, so nothing may be written or reported.
    f.Choose(c.item, std::string(), row ? 0 : -1);  // cancelled in the dialog
    // Exactly one menu was opened by the click.
    ASSERT_EQ(f.person.shown, 1) << c.address << " " << c.item;
    const std::vector<std::string> texts = f.person.Texts();
    ASSERT_GE(texts.size(), 2u);
    // The file items are always the last two, whatever the menu offers before them.
    EXPECT_EQ(std::vector<std::string>(texts.end() - 2, texts.end()), (std::vector<std::string>{kSave, kCompare}));
    // With a row, the entry just before them has an empty text; beside the rows the menu holds the
    // two file items alone.
    if (row) EXPECT_EQ(texts[texts.size() - 3], "");
    else EXPECT_EQ(texts.size(), 2u);
    // One dialog only, and of the kind the item needs: true for a save.
    EXPECT_EQ(f.chooser.asked, std::vector<bool>{c.save}) << c.address << " " << c.item;
    EXPECT_TRUE(f.harness->messages.shown.empty());
    EXPECT_TRUE(f.harness->dialogs.empty());
    EXPECT_TRUE(std::filesystem::is_empty(f.folder.Path())) << "nothing is written unless asked";
  }
}

TEST(ListFileMenu, SaveWritesTheShownRowsInTheFormatOfTheExtension) {
  Fixture f;
  f.harness->AddDevice("192.168.1.20", "00:1B:21:3C:00:30");
  f.harness->AddDevice("192.168.1.11", "0A:C5:D2:E1:00:11");
  f.harness->AddDevice("10.78.0.10", "");
  const std::vector<DeviceRow> shown = f.Shown();
  ASSERT_EQ(shown.size(), 3u);
  // The extension is matched without regard to case: "LIST.CSV" saves CSV and "list.Json" saves
  // JSON.
  for (const auto& [name, format] :
       {std::pair{"list.csv", DeviceListFile::Format::Csv}, std::pair{"LIST.CSV", DeviceListFile::Format::Csv},
        std::pair{"list.json", DeviceListFile::Format::Json}, std::pair{"list.Json", DeviceListFile::Format::Json}}) {
    f.Choose(kSave, f.folder / name);
    EXPECT_EQ(Contents(f.folder / name), DeviceListFile::Render(shown, format)) << name;
  }
  // CSV begins with its header line, "ip,mac,".
  EXPECT_EQ(Contents(f.folder / "list.csv").rfind("ip,mac,", 0), 0u);
  std::vector<DeviceRow> read;
  std::string error;
  // The JSON read back gives the same devices in the same order as shown.
  ASSERT_TRUE(DeviceListFile::Read(f.folder / "list.json", read, error)) << error;
  EXPECT_EQ(Addresses(read), Addresses(shown));
  EXPECT_TRUE(f.harness->messages.shown.empty());

  // With "Show All" off, the list shows (and saves) the maker's device only.
  f.harness->Window().Controller().ToggleShowAll();
  // Only the maker's device remains shown, so only it is saved.
  f.Choose(kSave, f.folder / "makers.json");
  ASSERT_TRUE(DeviceListFile::Read(f.folder / "makers.json", read, error)) << error;
  EXPECT_EQ(Addresses(read), std::vector<std::string>{"192.168.1.11 0A:C5:D2:E1:00:11"});
}

TEST(ListFileMenu, ASaveThatFailsSaysWhy) {
  const struct {
    const char* name;
    const char* reason;
  } cases[] = {{"missing/list.json", "The list was not saved: cannot write "},
               {"list.txt", "The list was not saved: a device list is saved as .csv or .json"}};
  for (const auto& c : cases) {
    Fixture f;
    f.harness->AddDevice("192.168.1.20", "00:1B:21:3C:00:30");
    f.Choose(kSave, f.folder / c.name);
    ASSERT_EQ(f.harness->messages.shown.size(), 1u) << c.name;
    const MessageRequest& message = f.harness->messages.shown[0];
    // rfind at 0 returning 0 means the text starts with the reason.
    EXPECT_EQ(message.text.rfind(c.reason, 0), 0u) << message.text;
    EXPECT_EQ(message.caption, "Vantrel");
    EXPECT_EQ(message.icon, MessageIcon::Warning);
    // A failed save leaves no file behind, not even an empty one.
    EXPECT_TRUE(std::filesystem::is_empty(f.folder.Path())) << c.name;
  }
}

// The disk is full: the list saved before stays as it was, and the person is
// told, as for any other save that failed.
TEST(ListFileMenu, ASaveToAFullDiskSaysSoAndKeepsTheSavedList) {
  // Mounting a file system of the test's own needs root.
  if (::geteuid() != 0) GTEST_SKIP() << "a file system of the test's own needs root";
  Fixture f;
  // A 64 KiB file system over the scratch folder; an empty Failure() means it was set up.
  SmallFileSystem disk(f.folder.Path(), 64 * 1024);
  ASSERT_EQ(disk.Failure(), "");
  f.harness->AddDevice("192.168.1.20", "00:1B:21:3C:00:30");
  f.Choose(kSave, f.folder / "site.json");
  const std::string saved = Contents(f.folder / "site.json");
  ASSERT_NE(saved.find("192.168.1.20"), std::string::npos);
  // Uses up the remaining space, so the next write fails with ENOSPC.
  ASSERT_TRUE(disk.Fill());

  f.harness->AddDevice("192.168.1.64", "0A:C5:D2:E1:00:11");
  f.Choose(kSave, f.folder / "site.json");
  // The earlier save must survive byte for byte, so the failed save cannot have truncated or
  // replaced it.
  EXPECT_EQ(Contents(f.folder / "site.json"), saved);
  ASSERT_EQ(f.harness->messages.shown.size(), 1u);
  const MessageRequest& message = f.harness->messages.shown[0];
  EXPECT_EQ(message.text.rfind("The list was not saved: cannot write ", 0), 0u) << message.text;
  // The system's text for ENOSPC ends the reason, followed by a full stop.
  EXPECT_NE(message.text.find(std::string(std::strerror(ENOSPC)) + "."), std::string::npos) << message.text;
  EXPECT_EQ(message.caption, "Vantrel");
  EXPECT_EQ(message.icon, MessageIcon::Warning);
}

// A sweep saved, a device added since: comparing with the saved list shows that
// device alone in the New Devices window, which fills in as it tells more.
TEST(ListFileMenu, CompareShowsTheDevicesNewSinceTheSavedList) {
  Fixture f;
  f.harness->BeginSweepWithoutWorkers();
  f.harness->AddDevice("192.168.1.20", "00:1B:21:3C:00:30");
  f.harness->AddDevice("10.78.0.10", "");
  f.Choose(kSave, f.folder / "before.json");
  f.harness->AddDevice("192.168.1.64", "0A:C5:D2:E1:00:11");
  f.harness->AddDevice("10.78.0.11", "");

  std::vector<std::string> rows;
  std::string device;
  f.harness->inWindow = [&](QDialog& dialog) {
    auto* window = qobject_cast<NewDevicesWindow*>(&dialog);
    ASSERT_NE(window, nullptr);
    rows = Addresses(window->Rows());
    f.harness->identity.learnt("192.168.1.64", [] {
      DeviceIdentity identity;
      identity.Set(DeviceField::Name, "Lab NVR");
      return identity;
    }());
    Settle();
    const QAbstractItemModel* model = window->List()->model();
    for (int row = 0; row < model->rowCount(); ++row) {
      if (model->index(row, 0).data().toString() == QStringLiteral("192.168.1.64")) {
        device = model->index(row, DeviceListModel::kDevice).data().toString().toStdString();
      }
    }
  };
  f.Choose(kCompare, f.folder / "before.json", 1);
  // The save asked for a name to save to, the compare for one to open.
  EXPECT_EQ(f.chooser.asked, (std::vector<bool>{true, false}));
  EXPECT_EQ(f.harness->dialogs, std::vector<std::string>{"NewDevicesWindow"});
  EXPECT_EQ(rows, (std::vector<std::string>{"10.78.0.11 ", "192.168.1.64 0A:C5:D2:E1:00:11"}));
  EXPECT_EQ(device, "Lab NVR");
  EXPECT_TRUE(f.harness->messages.shown.empty());
}

TEST(ListFileMenu, CompareWithNothingNewSaysSoAndNamesTheFileSafely) {
  Fixture f;
  f.harness->AddDevice("192.168.1.20", "00:1B:21:3C:00:30");
  // A name that would break the box's lines or move a terminal's cursor.
  const std::string name = "office|2026 \x1b[31m<b>.json";
  f.Choose(kSave, f.folder / name);
  ASSERT_TRUE(std::filesystem::exists(f.folder / name));
  f.Choose(kCompare, f.folder / name, -1);
  EXPECT_TRUE(f.harness->dialogs.empty());
  ASSERT_EQ(f.harness->messages.shown.size(), 1u);
  const MessageRequest& message = f.harness->messages.shown[0];
  EXPECT_EQ(message.icon, MessageIcon::Information);
  EXPECT_EQ(message.caption, "Vantrel");
  EXPECT_EQ(message.text.rfind("No device in the list is new since \u201coffice\u00a62026 ", 0), 0u) << message.text;
  EXPECT_NE(message.text.find("<b>.json\u201d: every device shown is in that saved list."), std::string::npos)
      << message.text;
  // Only the absence of '|' and of the escape byte is checked, not what stands in for the escape
  // sequence.
  EXPECT_EQ(message.text.find('|'), std::string::npos);
  EXPECT_EQ(message.text.find('\x1b'), std::string::npos);
  // Only the file name is shown, never the scratch folder's path.
  EXPECT_EQ(message.text.find(f.folder.Path()), std::string::npos) << "the name, not the whole path";
}

TEST(ListFileMenu, CompareWithAFileThatIsNoListSaysWhy) {
  Fixture f;
  f.harness->AddDevice("192.168.1.20", "00:1B:21:3C:00:30");
  std::ofstream(f.folder / "text.json") << "hello";
  std::ofstream(f.folder / "object.json") << "{\"ip\": \"192.168.1.20\"}";
  std::ofstream(f.folder / "entries.json") << "[{\"name\": \"x\"}]";
  // A FIFO, which opened for reading would wait for a writer; it must be refused before any read.
  ASSERT_EQ(::mkfifo((f.folder / "fifo.json").c_str(), 0600), 0);
  const struct {
    std::string name;
    const char* reason;
  } cases[] = {{"text.json", " is not a device list"},    {"object.json", " is not a device list"},
               {"entries.json", " is not a device list"}, {"missing.json", "cannot read "},
               {"fifo.json", "not a regular file"},       {"", "cannot read "}};  // the folder itself
  for (const auto& c : cases) {
    // One fixture serves every case, so each case starts from no messages.
    f.harness->messages.shown.clear();
    f.Choose(kCompare, f.folder / c.name);
    ASSERT_EQ(f.harness->messages.shown.size(), 1u) << c.name;
    const MessageRequest& message = f.harness->messages.shown[0];
    EXPECT_EQ(message.text.rfind("The list was not compared: ", 0), 0u) << message.text;
    EXPECT_NE(message.text.find(c.reason), std::string::npos) << message.text;
    EXPECT_EQ(message.icon, MessageIcon::Warning);
  }
  // No case opens the New Devices window.
  EXPECT_TRUE(f.harness->dialogs.empty());
}

// The shown list is empty here; the saved file is a valid empty list, and the message is about the
// shown list while naming the file.
TEST(ListFileMenu, CompareWithAnEmptyListSaysSo) {
  Fixture f;
  std::ofstream(f.folder / "before.json") << "[]\n";
  f.Choose(kCompare, f.folder / "before.json", -1);
  EXPECT_TRUE(f.harness->dialogs.empty());
  EXPECT_TRUE(f.harness->messages.ShowedOnly(
      "Vantrel", "The list is empty: start a sweep, then compare what it finds with \u201cbefore.json\u201d.",
      MessageIcon::Information));
}

// A known extension is kept whatever the flag says and in any case (".JSON" with csv true stays);
// any other name gets the chosen one appended ("list.txt" becomes "list.txt.json"); only the last
// path part counts ("a.csv/list" becomes "list.csv"); an empty, cancelled name stays empty.
TEST(ListFileMenu, ANameWithoutAListExtensionGetsTheChosenTypes) {
  const struct {
    const char* chosen;
    bool csv;
    const char* saved;
  } cases[] = {{"/tmp/list", false, "/tmp/list.json"},
               {"/tmp/list", true, "/tmp/list.csv"},
               {"/tmp/list.JSON", true, "/tmp/list.JSON"},
               {"/tmp/list.csv", false, "/tmp/list.csv"},
               {"/tmp/list.txt", false, "/tmp/list.txt.json"},
               {"/tmp/a.csv/list", true, "/tmp/a.csv/list.csv"},
               {"", true, ""}};
  for (const auto& c : cases) EXPECT_EQ(DeviceListActions::ListFileName(c.chosen, c.csv), c.saved) << c.chosen;
}

}  // namespace
