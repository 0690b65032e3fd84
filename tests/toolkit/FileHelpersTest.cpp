/*
 * Tests the kwTools file helpers inside a ScratchFolder. For SaveToFile it checks the bytes and
 * mode written, the refusal of links, pipes and folders at the name, and what a write that stops
 * part-way leaves behind. It also covers DeleteFileSilently on links, CreatePath,
 * PrivateTempFolder::Ensure, and where GetTempPath points under different environment variables.
 * ScopedEnv keeps each environment change to one block.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/ScratchFolder.h"
#include "toolkit/PrivateTempFolder.h"
#include "toolkit/kwTools.h"

namespace fs = std::filesystem;

namespace {
const kwTools tools;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  // had_ tells an unset variable apart from one set to empty, so the destructor unsets only a
  // variable that was unset before.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (had_) ::setenv(name_, old_.c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

TEST(SaveToFile, WritesEveryByteItIsGiven) {
  ScratchFolder dir;
  // The explicit length of 13 keeps the zero bytes, where a plain C-string constructor would stop
  // at the first one.
  const std::string data("\x00\x01table\x00  \n  ", 13);  // binary, ending in spaces
  const std::string path = dir / "new/folder/table.bin";
  ASSERT_TRUE(tools.SaveToFile(data, path));
  EXPECT_EQ(ReadAll(path), data);
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // Replacing a longer file leaves nothing of it behind; a name without a dot is a file.
  ASSERT_TRUE(tools.SaveToFile("ab", path));
  EXPECT_EQ(ReadAll(path), "ab");
  ASSERT_TRUE(tools.SaveToFile("x", dir / "plainname"));
  EXPECT_TRUE(fs::is_regular_file(dir / "plainname"));
  // An empty path is refused.
  EXPECT_FALSE(tools.SaveToFile("x", ""));
}

TEST(SaveToFile, NeverFollowsOrHangsOnWhatIsPlantedAtTheName) {
  ScratchFolder dir;
  const std::string victim = dir / "victim.txt";
  std::ofstream(victim) << "precious";
  const std::string planted = dir / "MAC-Vendors.tps";
  ASSERT_EQ(::symlink(victim.c_str(), planted.c_str()), 0);
  // With a symlink at the name, SaveToFile returns false and the link's target keeps its contents.
  EXPECT_FALSE(tools.SaveToFile("attack", planted));
  EXPECT_EQ(ReadAll(victim), "precious");

  const std::string fifo = dir / "pipe.tps";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(tools.SaveToFile("data", fifo));  // returns at once: nobody reads the pipe

  fs::create_directory(dir / "folder.tps");
  // A folder at the name is refused, and nothing is written into it.
  EXPECT_FALSE(tools.SaveToFile("data", dir / "folder.tps"));
  EXPECT_TRUE(fs::is_empty(dir / "folder.tps"));
}

TEST(SaveToFile, AFailedWriteLeavesTheOldFileAndNothingElse) {
  ScratchFolder dir;
  const std::string path = dir / "table.tps";
  ASSERT_TRUE(tools.SaveToFile("old table", path));
  // A reader that has the old file open keeps it whole: the new one is a new file.
  std::ifstream reader(path, std::ios::binary);

  // The file size limit stops the write part-way, as a full disk would.
  const std::string big(256 * 1024, 'x');
  ::signal(SIGXFSZ, SIG_IGN);
  // Without ignoring SIGXFSZ, going over the size limit would kill the test process instead of
  // making the write fail.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  // A 64 KiB soft limit against a 256 KiB payload stops the write a quarter of the way through.
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool saved = tools.SaveToFile(big, path);
  // The limit is restored before any check, so a failing expectation cannot leave the rest of the
  // test limited.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
  EXPECT_FALSE(saved);
  EXPECT_EQ(ReadAll(path), "old table");
  // Exactly one entry remains in the folder, so no temporary file is left beside the table.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);

  ASSERT_TRUE(tools.SaveToFile(big, path));
  EXPECT_EQ(ReadAll(path), big);
  // The reader opened before the replace still reads "old table", so the new content went into a
  // new file at the name rather than over the old one.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(reader), std::istreambuf_iterator<char>()), "old table");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
}

TEST(DeleteFileSilently, RemovesTheLinkNotItsTarget) {
  ScratchFolder dir;
  const std::string victim = dir / "victim.txt";
  std::ofstream(victim) << "precious";
  const std::string link = dir / "link.tps";
  ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
  kwTools::DeleteFileSilently(link);
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(ReadAll(victim), "precious");
  kwTools::DeleteFileSilently(dir / "missing");  // no error, nothing to see
}

TEST(CreatePath, FoldersAndRefusals) {
  ScratchFolder dir;
  EXPECT_TRUE(tools.CreatePath(dir / "a/b/c"));
  EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
  EXPECT_TRUE(tools.CreatePath(dir / "x/y/file.txt"));  // a file path creates its folder only
  EXPECT_TRUE(fs::is_directory(dir / "x/y"));
  EXPECT_FALSE(fs::exists(dir / "x/y/file.txt"));
  EXPECT_FALSE(tools.CreatePath(""));
  // A path that starts with two slashes is refused.
  EXPECT_FALSE(tools.CreatePath("//server/share/x"));
}

TEST(PrivateTempFolder, CreatedPrivateAndReused) {
  ScratchFolder dir;
  const auto first = PrivateTempFolder::Ensure(dir / "vantrel");
  ASSERT_EQ(first.error, 0);
  EXPECT_EQ(first.path, dir / "vantrel/");
  // The folder is created owner-only, mode 0700, and the returned path ends with a slash.
  EXPECT_EQ(fs::status(dir / "vantrel").permissions() & fs::perms::all, fs::perms::owner_all);

  ::chmod((dir / "vantrel").c_str(), 0777);  // loosened by somebody: tightened again
  EXPECT_EQ(PrivateTempFolder::Ensure(dir / "vantrel").path, first.path);
  EXPECT_EQ(fs::status(dir / "vantrel").permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(PrivateTempFolder, RefusesALinkOrAFileOrAStrangersFolder) {
  ScratchFolder dir;
  fs::create_directory(dir / "elsewhere");
  ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (dir / "linked").c_str()), 0);
  // A link at the name gives an empty path and a non-zero error.
  EXPECT_EQ(PrivateTempFolder::Ensure(dir / "linked").path, "");
  EXPECT_NE(PrivateTempFolder::Ensure(dir / "linked").error, 0);

  std::ofstream(dir / "afile") << "x";
  EXPECT_EQ(PrivateTempFolder::Ensure(dir / "afile").path, "");

  // The link and file checks above still run when the test is skipped here.
  if (::geteuid() != 0) GTEST_SKIP() << "a folder owned by another user needs root to make";
  fs::create_directory(dir / "stranger");
  ASSERT_EQ(::chown((dir / "stranger").c_str(), 65534, 65534), 0);
  EXPECT_EQ(PrivateTempFolder::Ensure(dir / "stranger").path, "");
  // A folder owned by another user gives an empty path with EPERM.
  EXPECT_EQ(PrivateTempFolder::Ensure(dir / "stranger").error, EPERM);
}

TEST(GetTempPath, UsesTheRuntimeFolderOrTheTemporaryFolder) {
  ScratchFolder dir;
  {
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.Path());
    // With XDG_RUNTIME_DIR set, the path is a fixed subfolder of it, ending in a slash.
    EXPECT_EQ(tools.GetTempPath(), dir / "vantrel/");
  }
  {
    // An empty XDG_RUNTIME_DIR is passed over in favour of TMPDIR, where the folder name carries
    // the effective uid, for example "-1000/" for uid 1000.
    ScopedEnv runtime("XDG_RUNTIME_DIR", "");
    ScopedEnv tmp("TMPDIR", dir.Path());
    EXPECT_EQ(tools.GetTempPath(), dir / ("vantrel-" + std::to_string(::geteuid()) + "/"));
  }
}
}  // namespace
