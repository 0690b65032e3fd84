#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "net/kwIPcl.h"
#include "shell/BrowserEmulation.h"
#include "shell/BrowserPane.h"
#include "shell/StartupSequence.h"
#include "support/RecordingMessagePresenter.h"
#include "support/RecordingShellLauncher.h"
#include "support/ScopedVariable.h"
#include "support/ScratchFolder.h"
#include "toolkit/ProcessFlags.h"
#include "toolkit/ProcessShellLauncher.h"
#include "toolkit/ShellService.h"
#include "toolkit/kwTools.h"
#include "windows/AdvancedSettingsWindow.h"

namespace {
// Sets an environment variable for one test and puts the old value back.
class Variable {
 public:
  Variable(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      had_ = true;
      old_ = old;
    }
    ::setenv(name, value.c_str(), 1);
  }
  ~Variable() {
    if (had_) {
      ::setenv(name_, old_.c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

// Installs a launcher for one test.
class Installed {
 public:
  explicit Installed(ShellLauncher& launcher) : previous_(ShellService::Install(&launcher)) {}
  ~Installed() { ShellService::Install(previous_); }

 private:
  ShellLauncher* previous_;
};

void WriteScript(const std::string& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  ::chmod(path.c_str(), 0755);
}

// A stand-in that writes its arguments and environment where the test reads
// them: the environment first, the arguments last, each renamed into place.
std::string RecorderBody(const std::string& folder, const std::string& extra = {}) {
  return extra + "env > " + folder + "/env.tmp && mv " + folder + "/env.tmp " + folder + "/env\n" +
         "printf '%s\\n' \"$@\" > " + folder + "/args.tmp && mv " + folder + "/args.tmp " + folder + "/args\n";
}

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The stand-ins run detached; wait for what they leave behind.
bool AppearsWithin(const std::string& path, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  struct stat st {};
  while (::stat(path.c_str(), &st) != 0) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string PolicyFor(const std::string& program) {
  const std::string command =
      std::string(VANTREL_SOURCE_DIR) + "/tools/install-polkit-policy --print '" + program + "'";
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

TEST(ElevatedRestart, ThePolicyTheInstallerWritesNamesTheProgram) {
  ScratchFolder actions;
  const std::string program = kwTools::ProgramPath();
  const std::string policy = PolicyFor(program);
  ASSERT_NE(policy.find("<action id=\"org.vantrel.run-as-admin\">"), std::string::npos) << policy;
  EXPECT_NE(policy.find("<annotate key=\"org.freedesktop.policykit.exec.allow_gui\">true</annotate>"),
            std::string::npos);
  std::ofstream(actions / ProcessShellLauncher::kPolicyFile) << policy;
  const ProcessShellLauncher launcher({.policyFolder = actions.Path(), .runningAsRoot = false});
  EXPECT_TRUE(launcher.PolicyCovers(program));
  EXPECT_FALSE(launcher.PolicyCovers("/usr/bin/env"));
  EXPECT_FALSE(ProcessShellLauncher({.policyFolder = actions / "none", .runningAsRoot = false}).PolicyCovers(program));
}

// The whole way from the button to pkexec: the window asks for the restart and
// closes, the start-up sequence hands the program and its switch to pkexec,
// which gets the display variables. The stand-in only records; the real one
// would ask a person.
TEST(ElevatedRestart, FromTheButtonToPkexecWithTheSwitchAndTheDisplay) {
  struct Case {
    bool policyInstalled;
    bool envWrapper;  // the display variables travel as env's arguments
  };
  for (const Case c : {Case{true, false}, Case{false, true}}) {
    ScratchFolder bin;
    ScratchFolder actions;
    ScratchFolder settings;
    const std::string program = kwTools::ProgramPath();
    if (c.policyInstalled) std::ofstream(actions / ProcessShellLauncher::kPolicyFile) << PolicyFor(program);
    WriteScript(bin / "pkexec", RecorderBody(bin.Path()));
    const Variable path("PATH", bin.Path() + ":" + std::getenv("PATH"));
    const Variable display("DISPLAY", ":42");
    const Variable cookie("XAUTHORITY", "/home/installer/.Xauthority");
    // A platform choice of the caller's (vnc would listen on the network as root) stays behind.
    const Variable platform("QT_QPA_PLATFORM", "vnc");
    ProcessShellLauncher launcher({.policyFolder = actions.Path(), .runningAsRoot = false});
    const Installed installed(launcher);
    const auto elevation = AdvancedSettingsWindow::SetElevationCheck([] { return 0; });

    BYRESTARTASADMIN = 0;
    SRESTARTSWITCH.clear();
    bool windowClosedItself = false;
    StartupSequence::Hooks hooks;
    hooks.runMainWindow = [&] {
      kwIPcl network;
      AdvancedSettingsWindow window(network);
      QTimer::singleShot(0, &window, [&] { window.findChild<QPushButton*>(QStringLiteral("RESTARTBUTTON"))->click(); });
      window.exec();
      windowClosedItself = true;
    };
    const BrowserEmulation emulation(program, settings.Path());
    StartupSequence(program, program, emulation, hooks).Run();
    AdvancedSettingsWindow::SetElevationCheck(elevation);

    EXPECT_TRUE(windowClosedItself);
    ASSERT_TRUE(AppearsWithin(bin / "args", std::chrono::seconds(10))) << "pkexec was not started";
    const std::vector<std::string> args = Lines(bin / "args");
    const std::vector<std::string> env = Lines(bin / "env");
    if (c.envWrapper) {
      ASSERT_GE(args.size(), 4u);
      EXPECT_EQ(args.front(), "env");
      EXPECT_TRUE(Has(args, "DISPLAY=:42"));
      EXPECT_TRUE(Has(args, "XAUTHORITY=/home/installer/.Xauthority"));
      EXPECT_EQ(std::vector<std::string>(args.end() - 2, args.end()), (std::vector<std::string>{program, "/Advanced"}));
    } else {
      // pkexec runs the program itself, so its prompt names our action; it keeps
      // the display variables of its own environment (allow_gui).
      EXPECT_EQ(args, (std::vector<std::string>{program, "/Advanced"}));
      EXPECT_TRUE(Has(env, "DISPLAY=:42"));
      EXPECT_TRUE(Has(env, "XAUTHORITY=/home/installer/.Xauthority"));
    }
    for (const std::vector<std::string>* lines : {&args, &env}) {
      for (const std::string& line : *lines) EXPECT_NE(line.rfind("QT_", 0), 0u) << line;
    }
    BYRESTARTASADMIN = 0;
    SRESTARTSWITCH.clear();
  }
}

TEST(ElevatedRestart, ARootInstanceStartsTheFirewallStepWithoutPkexec) {
  ScratchFolder bin;
  WriteScript(bin / "pkexec", "exit 1\n");
  WriteScript(bin / "step", RecorderBody(bin.Path()));
  const Variable path("PATH", bin.Path() + ":" + std::getenv("PATH"));
  ProcessShellLauncher launcher({.policyFolder = bin.Path(), .runningAsRoot = true});
  const Installed installed(launcher);
  EXPECT_TRUE(kwTools().ShellRun(bin / "step", "add table inet vantrel", {}, true, true, true));
  EXPECT_EQ(Lines(bin / "args"), (std::vector<std::string>{"add", "table", "inet", "vantrel"}));
}

// The deviation for a root instance: web pages go to the browser of the user
// who asked for the elevation, never to one running as root.
TEST(ElevatedInstance, WebPagesOpenAsTheUserWhoAskedForTheElevation) {
  if (::geteuid() != 0) GTEST_SKIP() << "a root instance needs root";
  {
    RecordingShellLauncher shell;
    const Variable user("PKEXEC_UID", "65534");
    kwTools().ShellRun("http://10.77.0.10");
    kwTools().ShellRun("/usr/sbin/nft", "list ruleset");
    ASSERT_EQ(shell.launched.size(), 2u);
    EXPECT_EQ(shell.launched[0].userId, 65534);
    EXPECT_EQ(shell.launched[1].userId, -1);  // programs are no web pages
  }

  ScratchFolder bin;
  ::chmod(bin.Path().c_str(), 0777);  // the stand-in runs as nobody and writes here
  WriteScript(bin / "xdg-open", RecorderBody(bin.Path(), "id -u > " + bin.Path() + "/uid\n"));
  const Variable path("PATH", bin.Path() + ":" + std::getenv("PATH"));
  ProcessShellLauncher launcher;  // the real one, as root
  const Installed installed(launcher);
  {
    // Nobody to open it for: nothing is started at all.
    const Variable user("PKEXEC_UID", "");
    const Variable sudoUser("SUDO_UID", "");
    EXPECT_FALSE(kwTools().ShellRun("http://10.77.0.10"));
  }
  const Variable user("PKEXEC_UID", "65534");
  const Variable sudoUser("SUDO_UID", "1000");  // pkexec's user comes first
  ASSERT_TRUE(kwTools().ShellRun("http://10.77.0.10  "));
  ASSERT_TRUE(AppearsWithin(bin / "args", std::chrono::seconds(10))) << "the browser was not started";
  EXPECT_EQ(Lines(bin / "uid"), std::vector<std::string>{"65534"});
  EXPECT_EQ(Lines(bin / "args"), std::vector<std::string>{"http://10.77.0.10"});
  const std::vector<std::string> env = Lines(bin / "env");
  EXPECT_FALSE(Has(env, "PKEXEC_UID=65534"));  // root's own environment stays behind
  EXPECT_TRUE(std::any_of(env.begin(), env.end(), [](const std::string& v) { return v.rfind("HOME=", 0) == 0; }));
}

// Whatever started it: pkexec, sudo, su or a root login.
TEST(ElevatedInstance, ARootProcessNeverCreatesThePane) {
  if (::geteuid() != 0) GTEST_SKIP() << "a root instance needs root";
  ScratchFolder settings;
  const std::string program = "/opt/vantrel/bin/vantrel";
  const BrowserEmulation emulation(program, settings.Path());
  emulation.SetEmulation();
  ASSERT_EQ(emulation.GetEmulation(), BrowserEmulation::kUsable);
  RecordingShellLauncher shell;
  for (const char* pkexecUid : {"", "1000"}) {
    const Variable user("PKEXEC_UID", pkexecUid);
    StartupSequence(program, program, emulation, {}).Run();
    EXPECT_EQ(BYBROWSEREMULATION, 0) << "PKEXEC_UID=" << pkexecUid;
  }
  EXPECT_FALSE(BrowserPane::Allowed());
  QWidget host;
  BrowserPane pane(&host);
  EXPECT_FALSE(pane.Navigate(QStringLiteral("http://127.0.0.1/")));
  EXPECT_FALSE(pane.Created());
}

TEST(ElevatedInstance, TheUserAPageIsOpenedFor) {
  struct Case {
    const char* pkexecUid;
    const char* sudoUid;
    const char* loginUid;
    int user;
  };
  const Case cases[] = {{"1000", "1001", "1002", 1000},
                        {nullptr, "1001", "1002\n", 1001},
                        {"", "", "1002\n", 1002},
                        {nullptr, nullptr, "4294967295", -1},
                        {"0", "0", "0", -1},
                        {"10x", "-5", "", -1},
                        {nullptr, "99999999999", "1002", 1002}};
  for (const Case& c : cases) {
    EXPECT_EQ(kwTools::RequestingUser(c.pkexecUid, c.sudoUid, c.loginUid), c.user)
        << (c.pkexecUid ? c.pkexecUid : "-") << " " << (c.sudoUid ? c.sudoUid : "-") << " " << c.loginUid;
  }
}

// Every way to a web page (both lists' menus, the maker regions, the logos)
// ends in OpenWebPage; it is never silent.
TEST(ElevatedInstance, ARootProcessWithNobodyToOpenAPageForSaysSo) {
  if (::geteuid() != 0) GTEST_SKIP() << "a root process needs root";
  if (LoginUserKnown()) GTEST_SKIP() << "this session has a login user, who would get the page";
  const Variable user("PKEXEC_UID", "");
  const Variable sudoUser("SUDO_UID", "");
  RecordingShellLauncher shell;
  RecordingMessagePresenter messages;
  EXPECT_FALSE(kwTools().OpenWebPage("http://10.77.0.10  "));
  EXPECT_TRUE(shell.launched.empty());
  ASSERT_EQ(messages.shown.size(), 1u);
  EXPECT_EQ(messages.shown[0].caption, "Vantrel");
  EXPECT_EQ(messages.shown[0].icon, MessageIcon::Warning);
  EXPECT_NE(messages.shown[0].text.find("|http://10.77.0.10|"), std::string::npos) << messages.shown[0].text;
  EXPECT_NE(messages.shown[0].text.find("root"), std::string::npos);
}

TEST(ElevatedInstance, ABrowserThatCannotBeStartedIsReported) {
  ScratchFolder empty;  // a PATH without xdg-open
  const Variable path("PATH", empty.Path());
  const Variable user("PKEXEC_UID", "65534");
  for (const bool asRoot : {false, true}) {
    if (asRoot && ::geteuid() != 0) continue;
    ProcessShellLauncher launcher({.policyFolder = empty.Path(), .runningAsRoot = asRoot});
    const Installed installed(launcher);
    RecordingMessagePresenter messages;
    EXPECT_FALSE(kwTools().OpenWebPage("https://10.77.0.10"));
    ASSERT_EQ(messages.shown.size(), 1u) << "as root: " << asRoot;
    EXPECT_NE(messages.shown[0].text.find("xdg-open"), std::string::npos);
    EXPECT_NE(messages.shown[0].text.find("|https://10.77.0.10"), std::string::npos) << messages.shown[0].text;
  }
}
}  // namespace
