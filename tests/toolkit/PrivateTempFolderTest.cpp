// Which scratch folder a process gets when root, other users and other
// instances share the machine.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <vector>

#include "support/RecordingMessagePresenter.h"
#include "support/ScopedVariable.h"
#include "support/ScratchFolder.h"
#include "toolkit/PrivateTempFolder.h"
#include "toolkit/kwTools.h"

namespace fs = std::filesystem;

namespace {
// A uid other than the test's own; chown to it needs root, so cases using it run only as root.
constexpr uid_t kStranger = 65534;

// For example an effective uid of 1000 gives "vantrel-1000".
std::string PerUser() { return "vantrel-" + std::to_string(::geteuid()); }

struct Owner {
  uid_t uid;
  mode_t mode;
};

Owner OwnerOf(const std::string& path) {
  struct stat st {};
  // lstat reports a symbolic link itself rather than its target; a missing path gives uid -1 and
  // mode 0, which match no expectation. The mode keeps the permission, setuid, setgid and sticky
  // bits.
  if (::lstat(path.c_str(), &st) != 0) return {static_cast<uid_t>(-1), 0};
  return {st.st_uid, st.st_mode & 07777};
}

// The fresh folder's name: TMPDIR/vantrel-EUID- and six characters.
bool IsFreshFolderIn(const std::string& path, const std::string& base) {
  // With base "/tmp/s" and euid 1000 the prefix is "/tmp/s/vantrel-1000-", and a match is that
  // prefix, six characters, and a closing '/': prefix length plus 7.
  const std::string prefix = base + "/" + PerUser() + "-";
  return path.size() == prefix.size() + 7 && path.rfind(prefix, 0) == 0 && path.back() == '/';
}

TEST(PrivateTempFolder, TheRuntimeFolderOnlyWhenItIsTheEffectiveUsersAndClosed) {
  struct Case {
    const char* what;
    uid_t owner;  // of the runtime folder
    mode_t mode;
    bool used;
  };
  const Case cases[] = {
      {"own, 0700", ::geteuid(), 0700, true},
      {"own, sticky and open to all", ::geteuid(), 01777, true},
      {"own, writable by the group", ::geteuid(), 0770, false},
      // root started with a user's environment (su, sudo -E): never take over their folder
      {"another user's", kStranger, 0700, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without root the runtime folder cannot be handed to another uid, so those cases are reported
    // and skipped.
    if (c.owner != ::geteuid() && ::geteuid() != 0) {
      std::cout << "skipped (needs root): " << c.what << "\n";
      continue;
    }
    ScratchFolder runtime, tmp;
    ASSERT_EQ(::chown(runtime.Path().c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(::chmod(runtime.Path().c_str(), c.mode), 0);
    ScopedVariable xdg("XDG_RUNTIME_DIR", runtime.Path());
    ScopedVariable tmpdir("TMPDIR", tmp.Path());
    const auto folder = PrivateTempFolder::Locate();
    // A usable runtime folder gives its "vantrel/" subfolder; otherwise the per-user folder under
    // TMPDIR is expected, and the subfolder must not have been made.
    EXPECT_EQ(folder.path, c.used ? runtime / "vantrel/" : tmp / (PerUser() + "/"));
    EXPECT_EQ(fs::exists(runtime / "vantrel"), c.used);
    // Whichever folder is chosen must belong to the effective user with mode 0700.
    EXPECT_EQ(OwnerOf(folder.path).uid, ::geteuid());
    EXPECT_EQ(OwnerOf(folder.path).mode, 0700u);
  }
}

TEST(PrivateTempFolder, TmpdirOnlyWhenNobodyElseCanSwapTheFolderThere) {
  ScratchFolder tmp;
  ScopedVariable xdg("XDG_RUNTIME_DIR", "");
  {
    // A trailing slash on TMPDIR must not double the separator.
    ScopedVariable tmpdir("TMPDIR", tmp.Path() + "/");
    EXPECT_EQ(PrivateTempFolder::Locate().path, tmp / (PerUser() + "/"));
  }
  fs::create_directory(tmp / "open");
  ASSERT_EQ(::chmod((tmp / "open").c_str(), 0777), 0);
  // A world-writable folder without the sticky bit, a missing one, and a relative path must each
  // fall back to the per-user folder under /tmp.
  for (const std::string& unsafe : {tmp / "open", tmp / "missing", std::string("relative/path")}) {
    SCOPED_TRACE(unsafe);
    ScopedVariable tmpdir("TMPDIR", unsafe);
    EXPECT_EQ(PrivateTempFolder::Locate().path, "/tmp/" + PerUser() + "/");
  }
  // Nothing may have been created inside the world-writable folder.
  EXPECT_TRUE(fs::is_empty(tmp / "open"));
}

TEST(PrivateTempFolder, ARefusedFolderGivesAFreshOneForTheWholeProcess) {
  ScratchFolder tmp;
  ScopedVariable xdg("XDG_RUNTIME_DIR", "");
  ScopedVariable tmpdir("TMPDIR", tmp.Path());
  RecordingMessagePresenter messages;
  const kwTools tools;

  // Each plant occupies the per-user name with something not usable: a link to another folder, a
  // plain file, or, as root only, a folder owned by another uid.
  std::vector<std::pair<std::string, std::function<void()>>> plants = {
      {"a link", [&] { fs::create_directory_symlink(tmp / "elsewhere", tmp / PerUser()); }},
      {"a file", [&] { std::ofstream(tmp / PerUser()) << "x"; }},
  };
  if (::geteuid() == 0) {
    plants.emplace_back("another user's folder", [&] {
      fs::create_directory(tmp / PerUser());
      ASSERT_EQ(::chown((tmp / PerUser()).c_str(), kStranger, kStranger), 0);
    });
  }
  fs::create_directory(tmp / "elsewhere");
  std::string first;
  for (const auto& [what, plant] : plants) {
    SCOPED_TRACE(what);
    // fs::remove takes the previous plant away; on the link it removes the link, not "elsewhere".
    fs::remove(tmp / PerUser());
    plant();
    const std::string fresh = tools.GetTempPath();
    EXPECT_TRUE(IsFreshFolderIn(fresh, tmp.Path())) << fresh;
    EXPECT_EQ(OwnerOf(fresh).uid, ::geteuid());
    EXPECT_EQ(OwnerOf(fresh).mode, 0700u);
    if (first.empty()) first = fresh;
    // The fresh folder is chosen once: later refusals give back the same path.
    EXPECT_EQ(fresh, first);  // the same one, every time
  }
  // Nothing was written through the link, and refusing a folder shows no message.
  EXPECT_TRUE(fs::is_empty(tmp / "elsewhere"));
  EXPECT_TRUE(messages.shown.empty());

  // Removed behind our back (a cleaner of old temporary files): another fresh one.
  fs::remove(first);
  // Once the fresh folder is gone, the next call must give a folder of the same name shape that
  // exists again.
  const std::string next = tools.GetTempPath();
  EXPECT_TRUE(IsFreshFolderIn(next, tmp.Path())) << next;
  EXPECT_TRUE(fs::is_directory(next));
}

TEST(PrivateTempFolder, TheFreshFolderGoesAtExit) {
  ScratchFolder tmp;
  ScopedVariable xdg("XDG_RUNTIME_DIR", "");
  ScopedVariable tmpdir("TMPDIR", tmp.Path());
  // The link to "/" at the per-user name forces a fresh folder in the child.
  fs::create_directory_symlink("/", tmp / PerUser());
  std::ofstream(tmp / "victim") << "precious";
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  // The fresh folder is removed only at process exit, so it is made and filled in a child and
  // checked after the child has exited.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string fresh = PrivateTempFolder::Locate().path;
    std::ofstream(fresh + "MAC-Vendors.tps") << "left behind by a table that was never released";
    ::symlink((tmp / "victim").c_str(), (fresh + "link").c_str());
    const bool written = ::write(report[1], fresh.data(), fresh.size()) == static_cast<ssize_t>(fresh.size());
    // std::exit, unlike _exit, runs exit-time handlers, which the removal depends on.
    std::exit(written ? 0 : 1);
  }
  ::close(report[1]);
  char buffer[4096];
  // The fresh path arrives over the pipe because the child's memory is gone by the time the parent
  // checks.
  const ssize_t n = ::read(report[0], buffer, sizeof buffer);
  ::close(report[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_GT(n, 0);
  const std::string fresh(buffer, static_cast<std::size_t>(n));
  EXPECT_TRUE(IsFreshFolderIn(fresh, tmp.Path())) << fresh;
  // The folder, with the file and the link inside it, must be gone while the link's target
  // survives, so the removal did not follow the link.
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_TRUE(fs::exists(tmp / "victim"));
}

TEST(GetTempPath, ReportsWhenNoFolderAtAllCanBeHad) {
  // A temporary folder whose name leaves no room for ours: neither the
  // per-user folder nor a fresh one can be made in it.
  ScratchFolder tmp;
  std::string deep = tmp.Path();
  while (deep.size() + 201 < 4090) deep += "/" + std::string(200, 'd');
  // Segments of 200 characters keep each name legal; the last one brings the whole path to exactly
  // 4090 characters, so no name of ours can be added, and ENAMETOOLONG is expected.
  deep += "/" + std::string(4090 - deep.size() - 1, 'e');
  fs::create_directories(deep);
  ASSERT_TRUE(fs::is_directory(deep));
  ScopedVariable xdg("XDG_RUNTIME_DIR", "");
  ScopedVariable tmpdir("TMPDIR", deep);
  RecordingMessagePresenter messages;
  // On failure GetTempPath returns "" and shows exactly one message, with the errno in its text
  // and a 20-second timeout.
  EXPECT_EQ(kwTools().GetTempPath(), "");
  ASSERT_TRUE(messages.ShowedOnly(
      "kwTools.GetTempPath", "Linux API Error Calling : GetTempPath||Error Code = " + std::to_string(ENAMETOOLONG)));
  EXPECT_EQ(messages.shown[0].timeoutSeconds, 20);
}

TEST(PrivateTempFolder, WriteNewFileNamesEachCopyOnItsOwn) {
  ScratchFolder dir;
  // The given name is never written itself; each call picks a name beginning "table.tps." and
  // returns it.
  const std::string a = PrivateTempFolder::WriteNewFile(dir / "table.tps", "first", 0600);
  const std::string b = PrivateTempFolder::WriteNewFile(dir / "table.tps", std::string("se\0cond", 7), 0644);
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_NE(a, b);
  EXPECT_EQ(a.rfind(dir / "table.tps.", 0), 0u);
  EXPECT_EQ(OwnerOf(a).mode, 0600u);
  EXPECT_EQ(OwnerOf(b).mode, 0644u);
  // An embedded NUL is written, so all 7 bytes arrive; a missing folder gives "".
  EXPECT_EQ(fs::file_size(b), 7u);
  EXPECT_FALSE(fs::exists(dir / "table.tps"));
  EXPECT_EQ(PrivateTempFolder::WriteNewFile(dir / "no/such/folder", "x", 0600), "");
}
}  // namespace
