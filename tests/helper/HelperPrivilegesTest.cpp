/*
 * Checks, in a forked child, that HelperPrivileges can narrow a process to CAP_NET_RAW and then
 * drop every capability with no way back. The child reports one Finding as its exit status. The
 * parent turns that status into text with Described, then checks that its own privileges did not
 * change.
 */
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "helper/HelperPrivileges.h"

// Each drop runs in a child of its own, so that the test program keeps what
// it had. Nothing is sent: a packet socket is only asked for, never bound.
namespace {

// What the child found, as its exit code.
enum Finding {
  kAllGone = 0,
  kKeepFailed,
  kNetRawNotKept,
  kDropFailed,
  kCapabilityLeft,
  kNoNewPrivsGone,
  kPacketSocketStillGiven,
};

// Returns an empty string for kAllGone and for any status outside the enum, so a passing run adds
// no text to the expectation.
const char* Described(int finding) {
  switch (finding) {
    case kKeepFailed:
      return "KeepOnlyNetRaw failed";
    case kNetRawNotKept:
      return "CAP_NET_RAW was not kept where it was permitted";
    case kDropFailed:
      return "DropAll failed";
    case kCapabilityLeft:
      return "a capability was left in a set";
    case kNoNewPrivsGone:
      return "no_new_privs is not set";
    case kPacketSocketStillGiven:
      return "a packet socket could still be opened";
    default:
      return "";
  }
}

// Runs the checks in order and stops at the first that fails. After DropAll, a capget failure is
// also reported as kCapabilityLeft, and a failed socket call with any errno other than EPERM
// counts as kPacketSocketStillGiven.
Finding DropInThisProcess(bool hadNetRaw) {
  std::string error;
  if (!HelperPrivileges::KeepOnlyNetRaw(error)) return kKeepFailed;
  // A process that lacked CAP_NET_RAW cannot gain it, so what is kept is compared with what the
  // parent held rather than with true.
  if (HelperPrivileges::HoldsNetRaw() != hadNetRaw) return kNetRawNotKept;
  if (!HelperPrivileges::DropAll(error)) return kDropFailed;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3];
  std::memset(data, 0, sizeof data);
  if (syscall(SYS_capget, &header, data) != 0) return kCapabilityLeft;
  for (const auto& word : data) {
    if (word.effective != 0 || word.permitted != 0 || word.inheritable != 0) return kCapabilityLeft;
  }
  if (HelperPrivileges::HoldsNetRaw()) return kCapabilityLeft;
  // PR_GET_NO_NEW_PRIVS returns 1 only when the flag is set, so a 0 and a -1 both fail here.
  if (prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) != 1) return kNoNewPrivsGone;
  const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
  if (fd >= 0) {
    close(fd);
    return kPacketSocketStillGiven;
  }
  return errno == EPERM ? kAllGone : kPacketSocketStillGiven;
}

TEST(HelperPrivileges, DropAllLeavesNoCapabilityAndNoWayBack) {
  const bool hadNetRaw = HelperPrivileges::HoldsNetRaw();
  const pid_t child = fork();
  ASSERT_GE(child, 0) << std::strerror(errno);
  // _exit skips atexit handlers and stdio flushing, so the child neither writes output buffered
  // before the fork a second time nor runs the framework's exit work.
  if (child == 0) _exit(DropInThisProcess(hadNetRaw));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kAllGone) << Described(WEXITSTATUS(status));
  // The test program itself kept what it had.
  EXPECT_EQ(HelperPrivileges::HoldsNetRaw(), hadNetRaw);
}

}  // namespace
