// The browser-emulation file: what is read from it, what a write keeps, and
// what is planted at its name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSettings>
#include <QString>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "shell/BrowserEmulation.h"
#include "support/RecordingMessagePresenter.h"
#include "support/ScratchFolder.h"

namespace fs = std::filesystem;

namespace {
const std::string kProgram = "/opt/vantrel/bin/vantrel";

// Returns the whole file byte for byte, or an empty string when the path cannot be opened, because
// both iterators then compare equal at once.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The temporary stream creates or truncates the file and is closed at the end of the statement, so
// the bytes are on disk before the next line runs.
void WriteAll(const std::string& path, const std::string& data) { std::ofstream(path, std::ios::binary) << data; }

// Uses lstat so a symbolic link reports its own type rather than its target's. A missing path
// gives 0, and the result keeps the file-type bits for the later comparisons.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// A pipe or a hang must fail the test, not stop it.
class Watchdog {
 public:
  // SIGALRM's default action ends the process, so an open that blocks on a pipe ends the run after
  // 20 seconds instead of hanging.
  Watchdog() { ::alarm(20); }
  // Cancels the pending alarm so it cannot fire in a later test.
  ~Watchdog() { ::alarm(0); }
};

// The rfind at position 0 is a prefix test. Any second message, or a different caption, makes this
// false.
bool OnlyTheFailureMessage(const RecordingMessagePresenter& messages) {
  return messages.shown.size() == 1 && messages.shown[0].caption == "Vantrel" &&
         messages.shown[0].text.rfind("An error was encountered setting browser emulation", 0) == 0;
}

// The key is the program path's last component, and the value is read only from the
// FEATURE_BROWSER_EMULATION section. An absent key, an empty file or an unparsable file all read
// as 0.
TEST(BrowserEmulationFile, ReadsTheValueAsQtsIniFilesHoldIt) {
  struct Case {
    const char* what;
    std::string program;
    std::string file;
    long value;
  };
  const Case cases[] = {
      {"number", kProgram, "[FEATURE_BROWSER_EMULATION]\nvantrel=11001\n", 11001},
      {"quoted text", kProgram, "[FEATURE_BROWSER_EMULATION]\nvantrel=\"11001\"\n", 11001},
      {"spaces and CR LF", kProgram, "[FEATURE_BROWSER_EMULATION]\r\n  vantrel = 11001 \r\n", 11001},
      {"trailing comment", kProgram, "[FEATURE_BROWSER_EMULATION]\nvantrel=11001 ; set by the installer\n", 11001},
      {"the last of two", kProgram, "[FEATURE_BROWSER_EMULATION]\nvantrel=11001\nvantrel=11000\n", 11000},
      {"other value", kProgram, "[FEATURE_BROWSER_EMULATION]\nvantrel=11000\n", 11000},
      {"another section", kProgram, "[OTHER]\nvantrel=11001\n[FEATURE_BROWSER_EMULATION]\nx=1\n", 0},
      {"commented out", kProgram, "[FEATURE_BROWSER_EMULATION]\n;vantrel=11001\n", 0},
      {"no section", kProgram, "vantrel=11001\n", 0},
      {"escaped name", "/opt/my vantrel", "[FEATURE_BROWSER_EMULATION]\nmy%20vantrel=11001\n", 11001},
      {"only 32 characters count", kProgram,
       "[FEATURE_BROWSER_EMULATION]\nvantrel=\"" + std::string(30, ' ') + "11001\"\n", 11},
      {"empty file", kProgram, "", 0},
      {"binary bytes", kProgram, std::string("\0\xff[\n=\n\0", 7), 0},
  };
  // A fresh folder per case, so no earlier case's file is left behind to be read.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder dir;
    WriteAll(dir / "browser-emulation.conf", c.file);
    // In the 32-character case, the value inside the quotes is cut to 30 spaces plus "11", which
    // reads as 11.
    EXPECT_EQ(BrowserEmulation(c.program, dir.Path()).GetEmulation(), c.value);
  }
}

TEST(BrowserEmulationFile, AWriteKeepsEverythingElseAndQtReadsIt) {
  ScratchFolder dir;
  const std::string path = dir / "browser-emulation.conf";
  const std::string before =
      "; written by the installer\n"
      "[Other]\n"
      "vantrel=5\n"
      "\n"
      "[FEATURE_BROWSER_EMULATION]\n"
      "other-program=11001\n"
      "\n"
      "[Last]\n"
      "key=\"text, with a comma\"\n";
  // Starts from a file with a leading comment, the same key in another section, blank lines and a
  // quoted comma. The write must keep all of these.
  WriteAll(path, before);
  ::chmod(path.c_str(), 0600);
  RecordingMessagePresenter messages;
  const BrowserEmulation emulation(kProgram, dir.Path());
  // The new line goes at the end of its section, ahead of the blank line that separates it from
  // [Last].
  emulation.SetEmulation();
  EXPECT_EQ(ReadAll(path),
            "; written by the installer\n"
            "[Other]\n"
            "vantrel=5\n"
            "\n"
            "[FEATURE_BROWSER_EMULATION]\n"
            "other-program=11001\n"
            "vantrel=11001\n"
            "\n"
            "[Last]\n"
            "key=\"text, with a comma\"\n");
  // The file ends up with mode 0644, even though it was 0600 before the write.
  EXPECT_EQ(ModeOf(path) & 07777, 0644u);
  EXPECT_EQ(emulation.GetEmulation(), 11001);

  // An existing value changes in place, once.
  WriteAll(path, "[FEATURE_BROWSER_EMULATION]\nvantrel = 11000\n[Other]\nvantrel=5\n");
  // Two writes over "vantrel = 11000" leave one normalised "vantrel=11001" line in the same place,
  // and the other section's vantrel is untouched.
  emulation.SetEmulation();
  emulation.SetEmulation();
  EXPECT_EQ(ReadAll(path), "[FEATURE_BROWSER_EMULATION]\nvantrel=11001\n[Other]\nvantrel=5\n");

  // A new file, and a name that needs escaping, as Qt itself reads them.
  fs::remove(path);
  const BrowserEmulation spaced("/opt/my vantrel", dir.Path());
  // With no file present, a write creates one, with the space in the key written so that Qt
  // decodes it.
  spaced.SetEmulation();
  // The second program's write must keep the first program's entry in the same section.
  emulation.SetEmulation();
  QSettings qt(QString::fromStdString(path), QSettings::IniFormat);
  EXPECT_EQ(qt.value(QStringLiteral("FEATURE_BROWSER_EMULATION/my vantrel")).toString(), QStringLiteral("11001"));
  EXPECT_EQ(qt.value(QStringLiteral("FEATURE_BROWSER_EMULATION/vantrel")).toInt(), 11001);
  EXPECT_EQ(spaced.GetEmulation(), 11001);
  EXPECT_TRUE(messages.shown.empty());
  // Exactly one entry remains in the folder, so the writes leave no stray extra file beside the
  // real one.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
}

TEST(BrowserEmulationFile, NeverWritesThroughALinkNorReadsOne) {
  ScratchFolder dir, elsewhere;
  const std::string path = dir / "browser-emulation.conf";
  const std::string secret = elsewhere / "secret.conf";
  const std::string secretText = "[FEATURE_BROWSER_EMULATION]\nvantrel=11001\n# private\n";
  WriteAll(secret, secretText);
  ::chmod(secret.c_str(), 0600);
  // Covers one link to an existing file and one to a path that does not exist yet.
  for (const std::string& target : {secret, elsewhere / "created-through-a-link"}) {
    SCOPED_TRACE(target);
    fs::remove(path);
    fs::create_symlink(target, path);
    const BrowserEmulation emulation(kProgram, dir.Path());
    // The target holds vantrel=11001, yet the read through the link gives 0.
    EXPECT_EQ(emulation.GetEmulation(), 0);
    RecordingMessagePresenter messages;
    emulation.SetEmulation();
    EXPECT_TRUE(OnlyTheFailureMessage(messages));
    // After the refused write, the name is still the same link.
    EXPECT_TRUE(fs::is_symlink(path));
  }
  // The target's contents and mode are untouched, and the dangling target was never created.
  EXPECT_EQ(ReadAll(secret), secretText);
  EXPECT_EQ(ModeOf(secret) & 07777, 0600u);
  EXPECT_FALSE(fs::exists(elsewhere / "created-through-a-link"));
}

TEST(BrowserEmulationFile, APipeAFolderOrAHugeFileIsRefusedAtOnce) {
  const Watchdog watchdog;
  struct Case {
    const char* what;
    std::function<void(const std::string&)> plant;
  };
  const Case cases[] = {
      {"named pipe", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
      {"folder", [](const std::string& p) { fs::create_directory(p); }},
      {"huge file",
       [](const std::string& p) {
         // The value line is valid, but the file is over one mebibyte, so the whole file is
         // refused.
         WriteAll(p, "[FEATURE_BROWSER_EMULATION]\nvantrel=11001\n" + std::string(1024 * 1024, ';'));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder dir;
    const std::string path = dir / "browser-emulation.conf";
    c.plant(path);
    // The mode includes the file type, so the comparison after the write shows the pipe, folder or
    // file is still the same kind of object.
    const mode_t planted = ModeOf(path);
    const BrowserEmulation emulation(kProgram, dir.Path());
    EXPECT_EQ(emulation.GetEmulation(), 0);
    RecordingMessagePresenter messages;
    emulation.SetEmulation();
    EXPECT_TRUE(OnlyTheFailureMessage(messages));
    EXPECT_EQ(ModeOf(path), planted);
    // Only the planted entry remains in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
  }
}
}  // namespace
