#pragma once

#include <linux/capability.h>

// Takes CAP_NET_ADMIN out of the calling thread's effective set for its
// lifetime and puts it back after: the system then refuses what only an
// elevated process may do (adding or removing an address), while the test
// itself stays root. ok() is false when the set could not be changed.
class WithoutNetAdmin {
 public:
  WithoutNetAdmin();
  ~WithoutNetAdmin();
  WithoutNetAdmin(const WithoutNetAdmin&) = delete;
  WithoutNetAdmin& operator=(const WithoutNetAdmin&) = delete;
  bool ok() const { return ok_; }

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[_LINUX_CAPABILITY_U32S_3]{};
  bool ok_ = false;
};
