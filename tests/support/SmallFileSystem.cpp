/*
 * Mounts a size-limited tmpfs on a folder inside a private mount namespace of the calling thread,
 * and can fill it so that later writes fail with ENOSPC. The constructor stops at the first step
 * that fails and leaves the reason in failure_. The destructor undoes only the steps that were
 * reached: it unmounts when mounted_ is set, and goes back to the saved namespace when its
 * descriptor was opened. Fill needs the mount and writes only to a file of its own.
 */
#include "support/SmallFileSystem.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

SmallFileSystem::SmallFileSystem(const std::string& folder, std::size_t bytes) : folder_(folder) {
  if (::geteuid() != 0) {
    failure_ = "mounting a file system needs root";
    return;
  }
  // This descriptor of the thread's current namespace is what the destructor passes to setns to go
  // back.
  originalMount_ = ::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
  if (originalMount_ < 0) {
    failure_ = std::string("cannot open this thread's mount namespace: ") + std::strerror(errno);
    return;
  }
  // Slave, not shared: the tmpfs must never appear in the host's namespace.
  if (::unshare(CLONE_NEWNS) != 0) {
    failure_ = std::string("unshare of the mount namespace failed: ") + std::strerror(errno);
    return;
  }
  if (::mount(nullptr, "/", nullptr, MS_SLAVE | MS_REC, nullptr) != 0) {
    failure_ = std::string("cannot make / a slave mount: ") + std::strerror(errno);
    return;
  }
  // For example, bytes 65536 gives "size=65536,mode=0755".
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (::mount("vantrel-test", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    failure_ = "cannot mount a tmpfs on " + folder_ + ": " + std::strerror(errno);
    return;
  }
  mounted_ = true;
}

SmallFileSystem::~SmallFileSystem() {
  if (mounted_ && ::umount2(folder_.c_str(), MNT_DETACH) != 0) {
    std::fprintf(stderr, "SmallFileSystem: cannot unmount %s: %s\n", folder_.c_str(), std::strerror(errno));
  }
  if (originalMount_ < 0) return;
  // Refused when a thread started since shares this one's filesystem context:
  // the private namespace then stays, without the tmpfs, which does no harm.
  if (::setns(originalMount_, CLONE_NEWNS) != 0) {
    std::fprintf(stderr, "SmallFileSystem: back to the mount namespace failed: %s\n", std::strerror(errno));
  }
  ::close(originalMount_);
}

bool SmallFileSystem::Fill() {
  if (!mounted_) return false;
  const std::string path = folder_ + "/filler";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::vector<char> block(4096, 'f');
  bool full = false;
  // Whole 4096-byte blocks are written until write fails; EINTR retries, and only ENOSPC counts as
  // full.
  for (;;) {
    const ssize_t n = ::write(fd, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      full = errno == ENOSPC;
      break;
    }
  }
  // Single bytes take what a partial block left.
  while (full) {
    const ssize_t n = ::write(fd, block.data(), 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      full = errno == ENOSPC;
      break;
    }
  }
  // A failed close also makes Fill return false, even when the disk did fill.
  return ::close(fd) == 0 && full;
}
