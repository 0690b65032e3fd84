/*
 * Tests how startup reads the browser-emulation value stored for the program's path, sets the
 * global BYBROWSEREMULATION flag from it, writes the value on /SetEmulation and hands a restart
 * request to the system. Every case goes through Start, which clears the globals that
 * StartupSequence sets, runs the sequence with hooks for the main window and for the privilege
 * answer, and copies out what the recording launcher and message presenter caught. Each case makes
 * its own ScratchFolder, so a value stored by one case is never read by the next. The globals are
 * read only after Run returns.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "shell/BrowserEmulation.h"
#include "shell/StartupSequence.h"
#include "support/RecordingMessagePresenter.h"
#include "support/RecordingShellLauncher.h"
#include "support/ScratchFolder.h"
#include "toolkit/ProcessFlags.h"

namespace {
// The path every case starts as; the stored entries named vantrel belong to it, as the first
// test's cases show.
const std::string kProgram = "/opt/vantrel/bin/vantrel";

// Writes a one-entry file under its section heading in the folder BrowserEmulation is given,
// replacing any earlier file; the temporary stream is closed at the end of the statement, so the
// file is complete before anything reads it.
void Store(const ScratchFolder& dir, const std::string& line) {
  std::ofstream(dir / "browser-emulation.conf") << "[FEATURE_BROWSER_EMULATION]\n" << line << "\n";
}

// What one start produced, copied out before the recorders go away.
struct StartRecord {
  bool windowRan = false;
  std::vector<ShellRequest> launched;
  std::vector<MessageRequest> messages;
};

// arguments: the command line without the program's path. privileged: what
// the process stands for (the tests themselves run as root).
StartRecord Start(const std::string& arguments, const BrowserEmulation& emulation, std::function<void()> inWindow = {},
                  bool privileged = false) {
  // StartupSequence leaves these set, so a case would otherwise see the flag or switch of the case
  // before it.
  BYRESTARTASADMIN = 0;
  BYBROWSEREMULATION = 0;
  SRESTARTSWITCH.clear();
  RecordingShellLauncher shell;
  RecordingMessagePresenter messages;
  StartRecord run;
  StartupSequence::Hooks hooks;
  // inWindow runs while the window counts as open; the restart test calls RequestAdminRestart
  // there.
  hooks.runMainWindow = [&] {
    run.windowRan = true;
    if (inWindow) inWindow();
  };
  // privileged is captured by value, so the hook does not depend on Start's parameters staying
  // alive.
  hooks.privileged = [privileged] { return privileged; };
  // Run returns only after the window hook and any restart, so everything recorded is complete
  // when it is copied below.
  StartupSequence(arguments, kProgram, emulation, hooks).Run();
  run.launched = shell.launched;
  run.messages = messages.shown;
  return run;
}

// Only the exact value 11001 sets the flag, quoted or not; 11000 is read back but leaves it 0, and
// another program's entry, an empty value or no file all read as 0. The window runs and nothing is
// launched in each case.
TEST(BrowserEmulation, StoredValuesAndTheFlag) {
  struct Case {
    const char* line;  // nullptr: no file at all
    long value;
    unsigned char flag;
  };
  const Case cases[] = {{"vantrel=11001", 11001, 1}, {"vantrel=\"11001\"", 11001, 1},
                        {"vantrel=11000", 11000, 0}, {"other=11001", 0, 0},
                        {"vantrel=", 0, 0},          {nullptr, 0, 0}};
  for (const Case& c : cases) {
    ScratchFolder dir;
    if (c.line) Store(dir, c.line);
    const BrowserEmulation emulation(kProgram, dir.Path());
    EXPECT_EQ(emulation.GetEmulation(), c.value) << (c.line ? c.line : "no file");
    const StartRecord run = Start("", emulation);
    EXPECT_EQ(BYBROWSEREMULATION, c.flag) << (c.line ? c.line : "no file");
    EXPECT_TRUE(run.windowRan);
    EXPECT_TRUE(run.launched.empty());
  }
}

// Two paths sharing one folder keep separate values: writing for the first leaves the second at 0.
// The written file's mode, masked to the permission bits, must be 0644.
TEST(BrowserEmulation, EachProgramNameHasItsOwnValue) {
  ScratchFolder dir;
  const BrowserEmulation first("/usr/bin/vantrel", dir.Path());
  const BrowserEmulation second("/home/me/vantrel-copy", dir.Path());
  first.SetEmulation();
  EXPECT_EQ(first.GetEmulation(), 11001);
  EXPECT_EQ(second.GetEmulation(), 0);
  EXPECT_EQ(std::filesystem::status(first.FilePath()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0644));
}

// The switch is found as an exact-case substring: "x/SetEmulationy" counts, the lower- and
// upper-case spellings do not. The file exists exactly when the flag is set, and no message is
// shown either way.
TEST(StartupSequence, SetEmulationSwitchOnlyInExactCase) {
  struct Case {
    const char* commandLine;
    unsigned char flag;
  };
  const Case cases[] = {{"/SetEmulation", 1}, {"x/SetEmulationy", 1}, {"/setemulation", 0}, {"/SETEMULATION", 0}};
  for (const Case& c : cases) {
    ScratchFolder dir;
    const BrowserEmulation emulation(kProgram, dir.Path());
    const StartRecord run = Start(c.commandLine, emulation);
    EXPECT_EQ(BYBROWSEREMULATION, c.flag) << c.commandLine;
    EXPECT_EQ(std::filesystem::exists(emulation.FilePath()), c.flag == 1) << c.commandLine;
    EXPECT_TRUE(run.messages.empty());
  }
}

// "afile" is a plain file, so "afile/vantrel" can never be made a folder and the write fails.
// rfind(..., 0) == 0 checks that the text starts with the expected words; the window still runs
// and the flag stays 0.
TEST(StartupSequence, AFailedWriteIsReportedOnceAndStartUpGoesOn) {
  ScratchFolder dir;
  std::ofstream(dir / "afile") << "x";  // a folder that cannot be made, even by root
  const BrowserEmulation emulation(kProgram, dir / "afile/vantrel");
  const StartRecord run = Start("/SetEmulation", emulation);
  ASSERT_EQ(run.messages.size(), 1u);
  EXPECT_EQ(run.messages[0].caption, "Vantrel");
  EXPECT_EQ(run.messages[0].icon, MessageIcon::Warning);
  EXPECT_EQ(run.messages[0].text.rfind("An error was encountered setting browser emulation", 0), 0u);
  EXPECT_TRUE(run.windowRan);
  EXPECT_EQ(BYBROWSEREMULATION, 0);
}

// A restart asked for from inside the window gives exactly one launch: the program path, the
// switch as its only argument, elevated and not waited for. A start with no request launches
// nothing.
TEST(StartupSequence, RestartHandsProgramAndSwitchToTheSystem) {
  ScratchFolder dir;
  const BrowserEmulation emulation(kProgram, dir.Path());
  for (const char* restartSwitch : {"/Advanced", "/SetEmulation"}) {
    const StartRecord run = Start("", emulation, [&] { RequestAdminRestart(restartSwitch); });
    ASSERT_EQ(run.launched.size(), 1u);
    EXPECT_EQ(run.launched[0].file, kProgram);
    EXPECT_EQ(run.launched[0].arguments, std::vector<std::string>{restartSwitch});
    EXPECT_TRUE(run.launched[0].elevate);
    EXPECT_FALSE(run.launched[0].wait);
  }
  EXPECT_TRUE(Start("", emulation).launched.empty());
}

// The elevated writer that an asking window starts and waits for: it writes
// the value and ends; a window of its own could never show the pane.
TEST(StartupSequence, APrivilegedSetEmulationInstanceWritesAndEndsWithoutAWindow) {
  // With privilege and /SetEmulation the value is written as kUsable and no window opens; nothing
  // is launched and no message is shown.
  ScratchFolder dir;
  const BrowserEmulation emulation(kProgram, dir.Path());
  const StartRecord run = Start("/SetEmulation", emulation, {}, true);
  EXPECT_FALSE(run.windowRan);
  EXPECT_EQ(emulation.GetEmulation(), BrowserEmulation::kUsable);
  EXPECT_TRUE(run.launched.empty());
  EXPECT_TRUE(run.messages.empty());
}

// Whatever started it (pkexec, su, a root login), a privileged process keeps
// the pane off even with the value stored.
TEST(StartupSequence, APrivilegedInstanceKeepsThePaneOff) {
  // The stored value alone does not turn the flag on in a privileged process, though the window
  // still runs.
  ScratchFolder dir;
  Store(dir, "vantrel=11001");
  const BrowserEmulation emulation(kProgram, dir.Path());
  const StartRecord run = Start("", emulation, {}, true);
  EXPECT_TRUE(run.windowRan);
  EXPECT_EQ(BYBROWSEREMULATION, 0);
}

}  // namespace
