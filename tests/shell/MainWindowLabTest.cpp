// The program's window on the installer's computer of a lab of the test's own:
// Start, the "Wait: N" count on the button, the devices listed with their
// makers and colours (each device of a shared address on a row of its own,
// the address marked), and a screenshot of the window with the lab's devices
// once they have told what they are.
// That part runs as root, whose window never loads the web engine. The browser
// pane is shown by an ordinary user's window: this program started again as
// nobody, in the same lab, which enables the embedded browser through the menu
// (a stand-in pkexec plays the elevated writer), shows the device's page in the
// pane, and closes it with a single click.
//
// The test moves itself into the lab's computer before it makes any thread,
// and checks that it is there before it presses Start: nothing it sends can
// reach the host's network.
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTest>
#include <QTextDocument>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "LabComputer.h"
#include "MenuChoice.h"
#include "WatchedWindow.h"
#include "discovery/IdentityProbe.h"
#include "scan/SweepController.h"
#include "shell/BrowserEmulation.h"
#include "shell/BrowserPane.h"
#include "shell/BrowserView.h"
#include "shell/MainWindow.h"
#include "support/LabSession.h"
#include "support/LabWidgetsTest.h"
#include "support/ReachableCopies.h"
#include "support/RecordingMessagePresenter.h"
#include "support/ScratchFolder.h"
#include "toolkit/ProcessFlags.h"
#include "toolkit/kwTools.h"
#include "toolkit/widgets/PopupMenucl.h"
#include "windows/DeviceListModel.h"

namespace {

struct Expected {
  std::string address;
  std::string mac;  // empty: not checked (the computer's own)
  std::string description;
  bool maker = false;
  int sharing = 1;  // devices answering at the address
};

const LabTopology& Site() { return LabSession::Topology(); }

// One row for each device on the computer's subnet whose address answers ping
// (every device of an address is heard once one of them answers), plus the
// router and the computer itself.
std::vector<Expected> ExpectedRows() {
  std::vector<Expected> rows;
  for (const std::vector<LabTopology::Device>& group : Site().AddressGroups()) {
    const bool answers = std::any_of(group.begin(), group.end(), [](const auto& d) { return !d.ignoresPing; });
    if (!answers) continue;
    for (const LabTopology::Device& d : group) {
      rows.push_back({d.ip, d.mac, d.expect, d.maker, static_cast<int>(group.size())});
    }
  }
  rows.push_back({Site().router.address, Site().router.mac, "", false, 1});
  // The computer's own address answers too; its MAC is the net library's
  // business and is not checked here.
  rows.push_back({Site().computer.address, "", "", false, 1});
  return rows;
}

std::uint32_t Numeric(const std::string& address) {
  in_addr a{};
  EXPECT_EQ(::inet_pton(AF_INET, address.c_str(), &a), 1) << address;
  return ntohl(a.s_addr);
}

// Notes the Start button's text each time it reaches the screen.
class PaintedTexts : public QObject {
 public:
  explicit PaintedTexts(QPushButton* button) : button_(button) { button->installEventFilter(this); }
  ~PaintedTexts() override { button_->removeEventFilter(this); }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      const std::string text = button_->text().toStdString();
      if (texts.empty() || texts.back() != text) texts.push_back(text);
    }
    return false;
  }
  std::vector<std::string> texts;

 private:
  QPushButton* button_;
};

using MainWindowInTheLab = LabWidgetsTest;

TEST_F(MainWindowInTheLab, SweepListAndScreenshot) {
  ASSERT_TRUE(OnTheLabComputer()) << "not on the lab's computer: refusing to sweep";
  BYBROWSEREMULATION = 1;
  MainWindow::Options options;
  WatchedWindow window(std::move(options));
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  auto* start = window.findChild<QPushButton*>(QStringLiteral("STARTBUTTON"));
  auto* list = window.findChild<QTableView*>(QStringLiteral("LIST_DISPLAYQ"));
  EXPECT_EQ(window.findChild<QLineEdit*>(QStringLiteral("SADDRESS_INPUT"))->text().toStdString(), Site().firstAddress);
  EXPECT_EQ(window.findChild<QSpinBox*>(QStringLiteral("DWADDRESSES"))->value(), 254);

  PaintedTexts painted(start);
  ASSERT_TRUE(OnTheLabComputer());
  QTest::mouseClick(start, Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return start->text() == QStringLiteral("Start Scan"); }, 60000));
  // What reached the screen while the start loop ran, which handles no events.
  const auto from = std::find(painted.texts.begin(), painted.texts.end(), "Please Wait ..");
  ASSERT_NE(from, painted.texts.end());
  ASSERT_GE(painted.texts.end() - from, 5);
  EXPECT_EQ(std::vector<std::string>(from, from + 4),
            (std::vector<std::string>{"Please Wait ..", "Wait: 1", "Wait: 2", "Wait: 3"}));
  EXPECT_NE(std::find(from, painted.texts.end(), "Wait: 254"), painted.texts.end());
  EXPECT_EQ(painted.texts.back(), "Start Scan");

  // The rows: addresses in order, MACs, descriptions, the makers' colours,
  // and the mark on an address that more than one device answers at.
  const std::vector<Expected> expected = ExpectedRows();
  const QAbstractItemModel* model = list->model();
  std::vector<Expected> listed;
  const LabTopology::Device& web = Site().WebDevice();
  int webRow = -1;
  for (int row = 0; row < model->rowCount(); ++row) {
    const QModelIndex cell = model->index(row, 0);
    Expected seen{cell.data().toString().toStdString(), model->index(row, 1).data().toString().toStdString(),
                  model->index(row, 2).data().toString().toStdString(), false, 1};
    const QColor colour = model->index(row, 2).data(Qt::ForegroundRole).value<QBrush>().color();
    seen.maker = colour != QColor(Qt::black);
    for (int column = 0; column < 3; ++column) {
      EXPECT_EQ(model->index(row, column).data(Qt::ForegroundRole).value<QBrush>().color(), colour) << seen.address;
    }
    // The tooltip as read: the sharing first, then what the device said of itself.
    QTextDocument shown;
    shown.setHtml(cell.data(Qt::ToolTipRole).toString());
    const QString tip = shown.toPlainText().section(QLatin1Char('\n'), 0, 0);
    const bool marked = cell.data(Qt::BackgroundRole).value<QBrush>().color() == DeviceListModel::SharedAddressColour();
    EXPECT_EQ(marked, tip.contains(QStringLiteral(" devices answer at "))) << seen.address << " " << tip.toStdString();
    if (marked) {
      const std::string count = tip.section(QLatin1Char(' '), 0, 0).toStdString();
      seen.sharing = std::atoi(count.c_str());
      EXPECT_EQ(tip.toStdString(), count + " devices answer at " + seen.address);
    }
    if (!listed.empty()) {
      EXPECT_LE(Numeric(listed.back().address), Numeric(seen.address)) << "order at row " << row;
    }
    if (seen.address == web.ip) webRow = row;
    listed.push_back(seen);
  }
  ASSERT_EQ(listed.size(), expected.size());
  for (const Expected& want : expected) {
    const auto same = [&](const Expected& e) { return e.address == want.address && e.mac == want.mac; };
    const auto sameAddress = [&](const Expected& e) { return e.address == want.address; };
    const auto found = want.mac.empty() ? std::find_if(listed.begin(), listed.end(), sameAddress)
                                        : std::find_if(listed.begin(), listed.end(), same);
    ASSERT_NE(found, listed.end()) << want.address << " " << want.mac;
    EXPECT_EQ(found->description, want.description) << want.address << " " << want.mac;
    EXPECT_EQ(found->maker, want.maker) << want.address << " " << want.mac;
    EXPECT_EQ(found->sharing, want.sharing) << want.address << " " << want.mac;
  }
  EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("SHOWDEVICES"))->text(),
            QStringLiteral("Show All %1 Devices").arg(expected.size()));

  // A root window never loads the web engine: a double click explains instead.
  {
    RecordingMessagePresenter messages;
    BYBROWSEREMULATION = 1;
    ASSERT_GE(webRow, 0);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(model->index(webRow, 0)).center());
    EXPECT_FALSE(window.Browser().Created());
    EXPECT_FALSE(window.BrowserShowing());
    EXPECT_EQ(messages.shown.size(), 1u);
  }

  // The picture shows what the devices told about themselves: the identity
  // is complete, and an ONVIF device's row is selected and in view.
  ASSERT_TRUE(WaitFor([&] { return window.identityFinished; },
                      static_cast<int>((IdentityProbe::kBudget + std::chrono::seconds(2)).count())));
  const std::vector<LabTopology::Device> onvif = Site().OnvifDevices();
  ASSERT_FALSE(onvif.empty());
  int shownRow = -1;
  for (int row = 0; row < model->rowCount() && shownRow < 0; ++row) {
    if (model->index(row, 0).data().toString().toStdString() == onvif.front().ip) shownRow = row;
  }
  ASSERT_GE(shownRow, 0) << onvif.front().name << " is not listed";
  EXPECT_EQ(model->index(shownRow, DeviceListModel::kDevice).data().toString().toStdString(),
            onvif.front().onvifName + " (" + onvif.front().onvifHardware + ")");
  list->clearSelection();
  list->selectRow(shownRow);
  list->scrollTo(model->index(shownRow, 0), QAbstractItemView::EnsureVisible);
  QTest::qWait(200);
  EXPECT_TRUE(window.grab().save(QStringLiteral(VANTREL_SCREENSHOT)));
  std::printf("screenshot: %s\n", VANTREL_SCREENSHOT);
}

constexpr uid_t kNobody = 65534;
constexpr const char* kChildVariable = "VANTREL_LAB_PANE_CHILD";

// Starts program (a copy of this one nobody can reach) as nobody (no groups, no
// capabilities), in the lab this process is in, running only the ordinary user's
// test; its output goes to log. Returns the exit status, -1 when it could not be started.
int RunAsNobody(const std::string& program, const std::vector<std::string>& environment, const std::string& log) {
  std::vector<std::string> args = {program, "--gtest_filter=MainWindowAsAnOrdinaryUser.*",
                                   "--gtest_also_run_disabled_tests"};
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = environment;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out, 1);
    ::dup2(out, 2);
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0) {
      ::_exit(120);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(121);
  }
  ::close(out);
  if (child < 0) return -1;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string Owned(const std::string& path, mode_t mode) {
  EXPECT_EQ(::chown(path.c_str(), kNobody, kNobody), 0) << path;
  EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
  return path;
}

TEST_F(MainWindowInTheLab, PageInThePaneOfAnOrdinaryUsersWindow) {
  ASSERT_TRUE(OnTheLabComputer());
  ScratchFolder scratch;
  ::chmod(scratch.Path().c_str(), 0755);
  const std::string home = scratch / "home";
  std::filesystem::create_directories(home);
  Owned(home, 0700);
  const std::string etc = scratch / "etc";
  std::filesystem::create_directories(etc);
  Owned(etc, 0755);
  const std::string bin = scratch / "bin";
  std::filesystem::create_directories(bin);
  // What pkexec would run is the program itself with /SetEmulation, as root;
  // that instance writes the value and ends (tested on its own). Here the
  // stand-in writes it, a little late, so that only a window that waits sees it.
  const std::string valueName = kwTools().FileNameOf(kwTools::ProgramPath());
  std::ofstream(bin + "/pkexec") << "#!/bin/sh\n"
                                 << "printf '%s\\n' \"$@\" > " << home << "/pkexec-args\n"
                                 << "sleep 0.5\n"
                                 << "printf '[FEATURE_BROWSER_EMULATION]\\n"
                                 << valueName << "=11001\\n' > " << etc << "/browser-emulation.conf\n";
  ::chmod((bin + "/pkexec").c_str(), 0755);

  // The build may lie where nobody cannot go: the user runs copies of this program
  // and of the browser module, under the file names they have in the build, and reads
  // a copy of the lab's topology.
  ReachableCopies copies;
  const std::string program = copies.Copy(kwTools::ProgramPath(), "program/" + valueName);
  const char* module = std::getenv("VANTREL_BROWSER_MODULE");
  const std::string moduleCopy =
      module && *module ? copies.Copy(module, "program/" + kwTools().FileNameOf(module)) : std::string();
  const std::string topology = copies.Copy(LabTopology::Path(), "lab-topology.json", false);
  ASSERT_TRUE(copies.Ready()) << copies.Failure();

  std::vector<std::string> env = {std::string(kChildVariable) + "=1", "HOME=" + home,
                                  "PATH=" + bin + ":/usr/sbin:/usr/bin:/sbin:/bin", "VANTREL_SYSCONFDIR=" + etc,
                                  "QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu"};
  for (const char* name : {"DISPLAY", "QT_QPA_PLATFORM", "ASAN_OPTIONS", "LANG"}) {
    if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
  }
  if (!moduleCopy.empty()) env.push_back("VANTREL_BROWSER_MODULE=" + moduleCopy);
  env.push_back(std::string(LabTopology::kCopyVariable) + "=" + topology);
  // The virtual display's cookie is root's: the user gets a copy of it.
  if (const char* cookie = std::getenv("XAUTHORITY"); cookie && *cookie) {
    std::filesystem::copy_file(cookie, home + "/.Xauthority");
    Owned(home + "/.Xauthority", 0600);
    env.push_back("XAUTHORITY=" + home + "/.Xauthority");
  }
  const std::string log = scratch / "child.log";
  const int status = RunAsNobody(program, env, log);
  std::ifstream in(log);
  const std::string output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("[       OK ] MainWindowAsAnOrdinaryUser.DISABLED_EnablesTheBrowserAndShowsThePageInThePane"),
            std::string::npos)
      << output;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("MainWindowAsAnOrdinaryUser") != std::string::npos) std::printf("as nobody: %s\n", line.c_str());
  }
}

// Runs only as the child above (hence disabled): an ordinary user's window, in the lab.
TEST(MainWindowAsAnOrdinaryUser, DISABLED_EnablesTheBrowserAndShowsThePageInThePane) {
  ASSERT_TRUE(std::getenv(kChildVariable)) << "runs as nobody, started by the root test";
  ASSERT_NE(::geteuid(), 0u);
  ASSERT_FALSE(kwTools::RunsPrivileged());
  ASSERT_TRUE(OnTheLabComputer()) << "not on the lab's computer";
  if (!std::getenv("DISPLAY")) ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static int argc = 1;
  static char name[] = "vantrel_lab_widgets_test";
  static char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  RecordingMessagePresenter messages;
  BYBROWSEREMULATION = 0;
  BYRESTARTASADMIN = 0;
  const BrowserEmulation emulation(kwTools::ProgramPath());
  ASSERT_EQ(emulation.GetEmulation(), 0);
  MainWindow window(MainWindow::Options{});
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  auto* list = window.findChild<QTableView*>(QStringLiteral("LIST_DISPLAYQ"));
  const LabTopology::Device& web = Site().WebDevice();
  if (window.Controller().lists.FileAnswer(web.ip, web.mac, false)) window.DisplayChanged();
  const QPoint cell = list->visualRect(list->model()->index(0, 0)).center();

  // Right click, "Enable Browser Emulation", Yes: the writer runs and is waited for.
  {
    MenuChoice choice("Enable Browser Emulation");
    messages.answers.push_back(MessageAnswer::Yes);
    QContextMenuEvent event(QContextMenuEvent::Mouse, cell, list->viewport()->mapToGlobal(cell));
    QCoreApplication::sendEvent(list->viewport(), &event);
  }
  ASSERT_EQ(messages.shown.size(), 1u);
  EXPECT_EQ(messages.shown[0].buttons, MessageButtons::YesNo);
  EXPECT_EQ(BYBROWSEREMULATION, 1);
  EXPECT_EQ(BYRESTARTASADMIN, 0);
  QTest::qWait(100);
  EXPECT_TRUE(window.isVisible());

  // The next double click shows the page in the pane, with no restart.
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, cell);
  EXPECT_EQ(messages.shown.size(), 1u);
  EXPECT_TRUE(window.BrowserShowing());
  ASSERT_TRUE(window.Browser().Created());
  ASSERT_TRUE(
      LabWidgetsTest::WaitFor([&] { return window.Browser().View()->Title().toStdString() == web.webTitle; }, 60000))
      << "title: " << window.Browser().View()->Title().toStdString();
  EXPECT_EQ(window.Browser().View()->Url().toString().toStdString(), "http://" + web.ip + "/");

  // A single click closes it again.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell);
  EXPECT_FALSE(window.BrowserShowing());
  EXPECT_TRUE(window.findChild<QWidget*>(QStringLiteral("IE"))->isHidden());
  EXPECT_TRUE(LabWidgetsTest::WaitFor(
      [&] { return window.Browser().View()->Url() == QUrl(QStringLiteral("about:blank")); }, 10000));
  window.close();
}

}  // namespace
