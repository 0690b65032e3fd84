#include "toolkit/PrivateTempFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "base/UniqueFd.h"

namespace {
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// The characters mkostemp puts in place of XXXXXX.
constexpr std::size_t kUniqueLength = 6;
// A new file that a concurrent RemoveAbandonedFiles took for abandoned before
// its writer could lock it is written again under another name; twice in a
// row is already unlikely.
constexpr int kHoldAttempts = 8;

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// All of data to fd, with mode: 0, or the errno of the failing step.
int WriteAll(int fd, std::string_view data, mode_t mode) {
  if (::fchmod(fd, mode) != 0) return errno;
  return PrivateTempFolder::WriteWhole(fd, data);
}

std::string WithoutTrailingSlashes(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// A folder to make our folder in: nobody but its owner (the effective user,
// or root where that is allowed) can remove or rename what we put there.
bool SafeParent(const std::string& folder, bool rootAllowed) {
  if (folder.empty() || folder.front() != '/') return false;
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (st.st_uid != ::geteuid() && !(rootAllowed && st.st_uid == 0)) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0;
}

// The fresh folder a process makes when its per-user folder is refused. Never
// destroyed: the exit handler still needs it after static destructors may
// have run.
struct FreshFolder {
  std::mutex lock;
  std::string path;  // without a trailing "/"
  dev_t dev = 0;
  ino_t ino = 0;
  bool removalRegistered = false;
};

FreshFolder& Fresh() {
  static auto* fresh = new FreshFolder;
  return *fresh;
}

// An open descriptor of the folder when it is still the one we made.
UniqueFd OpenIfOurs(const FreshFolder& fresh) {
  if (fresh.path.empty()) return {};
  UniqueFd fd(::open(fresh.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0 || st.st_uid != ::geteuid() || st.st_dev != fresh.dev ||
      st.st_ino != fresh.ino) {
    return {};
  }
  return fd;
}

void RemoveFreshFolder() {
  FreshFolder& fresh = Fresh();
  std::lock_guard<std::mutex> guard(fresh.lock);
  UniqueFd fd = OpenIfOurs(fresh);
  if (!fd.Valid()) return;
  // Whatever the program left in it (a table of an instance that was not
  // released, pictures): links and files by name, never through a link.
  if (DIR* dir = ::fdopendir(::dup(fd.Get()))) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (::unlinkat(fd.Get(), entry->d_name, 0) != 0) ::unlinkat(fd.Get(), entry->d_name, AT_REMOVEDIR);
    }
    ::closedir(dir);
  }
  ::rmdir(fresh.path.c_str());
  fresh.path.clear();
}

PrivateTempFolder::Result FreshFolderIn(const std::string& base) {
  FreshFolder& fresh = Fresh();
  std::lock_guard<std::mutex> guard(fresh.lock);
  if (OpenIfOurs(fresh).Valid()) return {fresh.path + "/", 0};
  std::string name = base + "/vantrel-" + std::to_string(::geteuid()) + "-XXXXXX";
  if (!::mkdtemp(name.data())) return {{}, errno};
  struct stat st {};
  if (::lstat(name.c_str(), &st) != 0) return {{}, errno};
  fresh.path = name;
  fresh.dev = st.st_dev;
  fresh.ino = st.st_ino;
  if (!fresh.removalRegistered) fresh.removalRegistered = std::atexit(RemoveFreshFolder) == 0;
  return {name + "/", 0};
}
}  // namespace

PrivateTempFolder::Result PrivateTempFolder::Locate() {
  std::string base = WithoutTrailingSlashes(Env("TMPDIR"));
  if (!SafeParent(base, true)) base = "/tmp";
  const std::string runtime = WithoutTrailingSlashes(Env("XDG_RUNTIME_DIR"));
  // A runtime folder inherited from another user (su, sudo -E) is theirs, not ours.
  Result own = SafeParent(runtime, false) ? Ensure(runtime + "/vantrel")
                                          : Ensure(base + "/vantrel-" + std::to_string(::geteuid()));
  if (!own.path.empty()) return own;
  return FreshFolderIn(base);
}

PrivateTempFolder::Result PrivateTempFolder::Ensure(const std::string& folder) {
  const std::string dir = WithoutTrailingSlashes(folder);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {{}, errno};

  // Open without following a link, then judge what was actually opened, so that
  // nothing can be swapped in between the check and the use.
  const UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.Valid()) return {{}, errno == ENOTDIR || errno == ELOOP ? ENOTDIR : errno};
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return {{}, errno};
  if (st.st_uid != ::geteuid()) return {{}, EPERM};
  if ((st.st_mode & 077) != 0 && ::fchmod(fd.Get(), 0700) != 0) return {{}, errno};
  return {dir + "/", 0};
}

std::string PrivateTempFolder::WriteNewFile(const std::string& pathPrefix, std::string_view data, mode_t mode) {
  std::string name = pathPrefix + ".XXXXXX";
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return {};
  int error = WriteAll(fd, data, mode);
  // close reports what a network or quota-limited file system only found out late.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0) return name;
  ::unlink(name.c_str());
  errno = error;
  return {};
}

PrivateTempFolder::HeldFile PrivateTempFolder::WriteHeldFile(const std::string& pathPrefix, std::string_view data,
                                                             mode_t mode) {
  for (int attempt = 0; attempt < kHoldAttempts; ++attempt) {
    std::string name = pathPrefix + ".XXXXXX";
    UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd.Valid()) return {};
    int locked = 0;
    while ((locked = ::flock(fd.Get(), LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (locked != 0) {
      const int error = errno;
      ::unlink(name.c_str());
      errno = error;
      return {};
    }
    // Until the lock, the empty file looked abandoned: another instance may
    // have removed it meanwhile.
    struct stat held {};
    struct stat named {};
    if (::fstat(fd.Get(), &held) != 0 || ::lstat(name.c_str(), &named) != 0 || !SameFile(held, named)) continue;

    // The data goes through a second descriptor: its close reports what a
    // network file system found out late, while the lock stays with the first.
    const int writer = ::fcntl(fd.Get(), F_DUPFD_CLOEXEC, 0);
    int error = writer < 0 ? errno : WriteAll(writer, data, mode);
    if (writer >= 0 && ::close(writer) != 0 && error == 0) error = errno;
    if (error == 0) return {std::move(name), std::move(fd)};
    ::unlink(name.c_str());
    errno = error;
    return {};
  }
  errno = EAGAIN;
  return {};
}

int PrivateTempFolder::RemoveAbandonedFiles(const std::string& pathPrefix) {
  const std::size_t slash = pathPrefix.rfind('/');
  if (slash == std::string::npos) return 0;
  const std::string folder = pathPrefix.substr(0, slash + 1);
  const std::string stem = pathPrefix.substr(slash + 1) + ".";
  const UniqueFd dirFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dirFd.Valid()) return 0;
  const int listed = ::fcntl(dirFd.Get(), F_DUPFD_CLOEXEC, 0);
  if (listed < 0) return 0;
  DIR* dir = ::fdopendir(listed);
  if (!dir) {
    ::close(listed);
    return 0;
  }
  int removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name.size() != stem.size() + kUniqueLength || name.substr(0, stem.size()) != stem) continue;
    bool unique = true;
    for (const char c : name.substr(stem.size())) unique = unique && std::isalnum(static_cast<unsigned char>(c));
    if (!unique) continue;
    // Never through a link, never waiting on a pipe.
    const UniqueFd fd(::openat(dirFd.Get(), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened {};
    if (!fd.Valid() || ::fstat(fd.Get(), &opened) != 0 || !S_ISREG(opened.st_mode)) continue;
    // Held by its writer: still needed.
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) continue;
    // Removed only while the lock shows nobody holds it and the name is still that file's.
    struct stat named {};
    if (::fstatat(dirFd.Get(), entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(opened, named)) continue;
    if (::unlinkat(dirFd.Get(), entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(dir);
  return removed;
}

int PrivateTempFolder::WriteWhole(int fd, std::string_view data) {
  std::size_t written = 0;
  while (written < data.size()) {
    const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return ENOSPC;
    written += static_cast<std::size_t>(n);
  }
  return 0;
}
