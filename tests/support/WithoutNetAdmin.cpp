/*
 * Reads the thread's capability sets, clears CAP_NET_ADMIN from the effective set of a copy, and
 * applies that copy. The destructor reapplies the saved sets only when both calls succeeded.
 */
#include "support/WithoutNetAdmin.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>

WithoutNetAdmin::WithoutNetAdmin() {
  ok_ = ::syscall(SYS_capget, &header_, saved_) == 0;
  __user_cap_data_struct reduced[_LINUX_CAPABILITY_U32S_3];
  std::copy(std::begin(saved_), std::end(saved_), std::begin(reduced));
  reduced[CAP_TO_INDEX(CAP_NET_ADMIN)].effective &= ~CAP_TO_MASK(CAP_NET_ADMIN);
  ok_ = ok_ && ::syscall(SYS_capset, &header_, reduced) == 0;
}

WithoutNetAdmin::~WithoutNetAdmin() {
  if (ok_) (void)::syscall(SYS_capset, &header_, saved_);
}
