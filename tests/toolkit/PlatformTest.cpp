/*
 * Checks kwTools' platform helpers on Linux: which kernel releases pass, root's elevated answer,
 * how ShellRun and RunAsAdmin turn a request into a launch, which environment variables reach an
 * elevated instance, how start-up switches are found, and waits and timed messages. Launches and
 * messages are read back from recording doubles that each test creates before calling tools, so
 * every assertion inspects the recorded request. Switch lookup needs argv of a real process, so
 * that test runs a separate probe program through a shell.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "support/RecordingMessagePresenter.h"
#include "support/RecordingShellLauncher.h"
#include "support/ScopedVariable.h"
#include "support/ScratchFolder.h"
#include "toolkit/kwTools.h"

namespace {
const kwTools tools;

TEST(KernelRelease, FiveAndLaterPass) {
  struct Case {
    const char* release;
    bool supported;
  };
  // The cases expect a numeric major of 5 or more with a minor part: "10.0" passes although it
  // sorts before "5" as text, while "6" alone, "", and "garbage" fail.
  const Case cases[] = {{"5.0.0-13-generic", true},
                        {"5.0", true},
                        {"6.1.0-18-amd64", true},
                        {"5.14.0-362.8.1.el9_3.x86_64", true},
                        {"10.0", true},
                        {"4.19.0-27-amd64", false},
                        {"4.18.0-553.el8_10.x86_64", false},
                        {"3.10.0-1160.el7.x86_64", false},
                        {"3.9.11", false},
                        {"2.6.32", false},
                        {"", false},
                        {"garbage", false},
                        {"6", false}};
  for (const Case& c : cases) EXPECT_EQ(kwTools::KernelReleaseSupported(c.release), c.supported) << c.release;
  RecordingMessagePresenter messages;
  // On this platform the Windows-version check must answer true and show nothing, whatever its
  // argument.
  EXPECT_TRUE(tools.CheckWindowsVersion(true));
  EXPECT_TRUE(messages.shown.empty());
}

TEST(IsElevated, RootHoldsNetworkAdministration) {
  // Without an effective uid of 0 there is no elevated answer to check, so the test is skipped
  // rather than failed.
  if (::geteuid() != 0) GTEST_SKIP() << "the elevated answer needs root";
  EXPECT_NE(tools.IsElevated(), 0);
}

TEST(ShellRun, HandsTheRequestOverAsArguments) {
  RecordingShellLauncher shell;
  // An empty or all-blank program is refused before anything reaches the launcher.
  EXPECT_FALSE(tools.ShellRun(""));
  EXPECT_FALSE(tools.ShellRun("   "));
  EXPECT_TRUE(shell.launched.empty());

  // A program path with spaces stays one argument: no shell ever splits it.
  ASSERT_TRUE(tools.ShellRun("/opt/My Tools/vantrel  ", "/Advanced \"two words\"  ", "", true, false, true));
  // The quoted "two words" must arrive as one argument and the trailing spaces of both strings
  // must be gone.
  ASSERT_EQ(shell.launched.size(), 1u);
  const ShellRequest& program = shell.launched[0];
  EXPECT_EQ(program.kind, ShellRequest::Kind::Program);
  EXPECT_EQ(program.file, "/opt/My Tools/vantrel");
  EXPECT_EQ(program.arguments, (std::vector<std::string>{"/Advanced", "two words"}));
  EXPECT_TRUE(program.wait);
  EXPECT_TRUE(program.hidden);
  EXPECT_FALSE(program.elevate);

  // A URL with no arguments is expected as a Document request, not a Program one.
  ASSERT_TRUE(tools.ShellRun("http://10.77.0.20"));
  EXPECT_EQ(shell.launched[1].kind, ShellRequest::Kind::Document);
  EXPECT_TRUE(shell.launched[1].arguments.empty());

  // With the launcher reporting failure, RunAsAdmin must return false rather than claim success.
  shell.result = false;  // declined: the answer comes through
  EXPECT_FALSE(tools.RunAsAdmin("/usr/bin/vantrel", "/SetEmulation", "", false));
  const ShellRequest& elevated = shell.launched[2];
  EXPECT_TRUE(elevated.elevate);
  EXPECT_FALSE(elevated.hidden);
  EXPECT_FALSE(elevated.wait);
  EXPECT_EQ(elevated.arguments, std::vector<std::string>{"/SetEmulation"});
}

// A listening Unix socket at path, as a compositor's.
int ListenAt(const std::string& path) {
  // snprintf cuts the path to fit sun_path, so the scratch path must be short enough; the caller
  // owns and closes the returned descriptor.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
  ::listen(fd, 1);
  return fd;
}

// What crosses to the elevated instance: the way to the same display, never a
// platform choice (QT_QPA_PLATFORM=vnc would serve the root window on the network).
TEST(ShellRun, ElevationCarriesTheDisplayAndNothingElse) {
  // For every case exactly DISPLAY and XAUTHORITY must be carried; WAYLAND_DISPLAY follows only
  // when XDG_RUNTIME_DIR holds a socket of that name, and then as the absolute path, for example
  // "WAYLAND_DISPLAY=<runtime>/wayland-7". QT_QPA_PLATFORM and QT_PLUGIN_PATH never appear.
  ScratchFolder runtime;
  const int socket = ListenAt(runtime / "wayland-7");
  std::ofstream(runtime / "wayland-file") << "not a socket";
  struct Case {
    const char* wayland;
    std::optional<std::string> carried;
  };
  const Case cases[] = {{"wayland-7", "WAYLAND_DISPLAY=" + (runtime / "wayland-7")},
                        {nullptr, std::nullopt},
                        {"wayland-0", std::nullopt},  // no socket there
                        {"wayland-file", std::nullopt}};
  for (const Case& c : cases) {
    // A fresh launcher per case keeps the one launch at index 0.
    RecordingShellLauncher shell;
    const ScopedVariable display("DISPLAY", ":42");
    const ScopedVariable cookie("XAUTHORITY", "/home/me/.Xauthority");
    const ScopedVariable platform("QT_QPA_PLATFORM", "vnc");
    const ScopedVariable plugins("QT_PLUGIN_PATH", "/home/me/plugins");
    const ScopedVariable folder("XDG_RUNTIME_DIR", runtime.Path().c_str());
    const ScopedVariable wayland("WAYLAND_DISPLAY", c.wayland);
    tools.RunAsAdmin("/usr/bin/vantrel", "/Advanced", "", false);
    ASSERT_EQ(shell.launched.size(), 1u);
    std::vector<std::string> expected = {"DISPLAY=:42", "XAUTHORITY=/home/me/.Xauthority"};
    if (c.carried) expected.push_back(*c.carried);
    EXPECT_EQ(shell.launched[0].environment, expected) << (c.wayland ? c.wayland : "no WAYLAND_DISPLAY");
  }
  ::close(socket);
}

// A folder named like a switch, anywhere in the program's path, is no switch:
// only the arguments count. The probe is started from such folders as a copy
// and through a symbolic link (argv[0] is the path as started).
TEST(Switches, AreLookedForInTheArgumentsOnly) {
  // Both folder names contain a switch word, so a lookup that searched the program's path instead
  // of the arguments would answer yes with no arguments at all.
  ScratchFolder scratch;
  const std::filesystem::path folder = scratch / "Advanced-Tools/SetEmulation";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(VANTREL_SWITCH_PROBE, folder / "vantrel");
  std::filesystem::create_symlink(VANTREL_SWITCH_PROBE, folder / "linked");
  auto run = [](const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char buffer[256];
      // fread returns 0 at end of output, ending the loop; each chunk is appended by its real
      // length.
      for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
      ::pclose(pipe);
    }
    return out;
  };
  for (const char* name : {"vantrel", "linked"}) {
    // The single quotes keep the scratch path one word for the shell popen starts.
    const std::string program = "'" + (folder / name).string() + "'";
    EXPECT_EQ(run(program), "/Advanced no\n/SetEmulation no\n") << program;
    // "/aDVANCED" counts for /Advanced, so HasSwitch ignores case; the probe's /SetEmulation line
    // is a plain case-sensitive search of Arguments().
    EXPECT_EQ(run(program + " /aDVANCED"), "/Advanced yes\n/SetEmulation no\n") << program;
    EXPECT_EQ(run(program + " /SetEmulation"), "/Advanced no\n/SetEmulation yes\n") << program;
  }
}

TEST(Waits, WaitSleepsAndTimedMessageClosesItself) {
  RecordingMessagePresenter messages;
  const auto start = std::chrono::steady_clock::now();
  tools.Wait(10, true);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(10));
  EXPECT_TRUE(messages.shown.empty());

  // "||" must become an empty line ("\n\n"), trailing spaces of text and caption must go, and the
  // box gets only an Ok button with the given timeout.
  tools.TimedMessage("first||second  ", "caption  ", 3);
  ASSERT_EQ(messages.shown.size(), 1u);
  EXPECT_EQ(messages.shown[0].DisplayText(), "first\n\nsecond");
  EXPECT_EQ(messages.shown[0].caption, "caption");
  EXPECT_EQ(messages.shown[0].timeoutSeconds, 3);
  EXPECT_EQ(messages.shown[0].buttons, MessageButtons::Ok);
}
}  // namespace
