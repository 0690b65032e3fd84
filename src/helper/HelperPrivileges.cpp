#include "helper/HelperPrivileges.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr std::uint32_t kNetRaw = 1u << CAP_NET_RAW;  // CAP_NET_RAW is 13: in the first word

bool ReadCapabilities(__user_cap_data_struct (&data)[_LINUX_CAPABILITY_U32S_3]) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  std::memset(data, 0, sizeof data);
  return syscall(SYS_capget, &header, data) == 0;
}

// Sets the effective and permitted sets to keep (in the first word; the
// inheritable set and every other word empty), then no_new_privs.
bool KeepOnly(std::uint32_t keep, const char* refused, std::string& error) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3];
  std::memset(data, 0, sizeof data);
  data[0].effective = keep;
  data[0].permitted = keep;
  if (syscall(SYS_capset, &header, data) != 0) {
    error = std::string(refused) + std::strerror(errno);
    return false;
  }
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    error = std::string("cannot set no_new_privs: ") + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

void HelperPrivileges::CloseInheritedDescriptors() {
#ifdef SYS_close_range
  if (syscall(SYS_close_range, 3u, ~0u, 0u) != 0)
#endif
  {
    long limit = sysconf(_SC_OPEN_MAX);
    if (limit < 0 || limit > 65536) limit = 65536;
    for (int fd = 3; fd < limit; ++fd) close(fd);
  }
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      const int opened = open("/dev/null", O_RDWR);  // takes the lowest free number: fd itself
      if (opened != fd && opened >= 0) close(opened);
    }
  }
}

bool HelperPrivileges::KeepOnlyNetRaw(std::string& error) {
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3];
  if (!ReadCapabilities(data)) {
    error = std::string("cannot read the capabilities: ") + std::strerror(errno);
    return false;
  }
  const std::uint32_t keep = data[0].permitted & kNetRaw;

  // The bounding set can be narrowed only with CAP_SETPCAP (root has it, a
  // file capability of cap_net_raw does not); no_new_privs below closes the
  // door to every gain through execve anyway.
  for (int cap = 0; cap <= 63; ++cap) {
    if (cap == CAP_NET_RAW) continue;
    if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0 && errno == EINVAL) break;  // past the last capability
  }
  if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL) {
    error = std::string("cannot clear the ambient capabilities: ") + std::strerror(errno);
    return false;
  }
  return KeepOnly(keep, "cannot drop the capabilities: ", error);
}

bool HelperPrivileges::DropAll(std::string& error) {
  if (!KeepOnly(0, "cannot give up the capabilities: ", error)) return false;
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3];
  // Trust the result, not the call.
  if (!ReadCapabilities(data)) {
    error = std::string("cannot read the capabilities: ") + std::strerror(errno);
    return false;
  }
  for (const __user_cap_data_struct& word : data) {
    if (word.effective != 0 || word.permitted != 0 || word.inheritable != 0) {
      error = "a capability is still held after giving them all up";
      return false;
    }
  }
  if (prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) != 1) {
    error = "no_new_privs did not hold";
    return false;
  }
  return true;
}

bool HelperPrivileges::HoldsNetRaw() {
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3];
  return ReadCapabilities(data) && (data[0].effective & kNetRaw) != 0;
}
