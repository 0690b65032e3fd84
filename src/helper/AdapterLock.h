#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "base/UniqueFd.h"

// The helper's claim on its adapter, so that however many helpers anyone
// starts (the helper may be run by every user of the machine), the link sees
// one sweep at a time, and at most ArpHelperProtocol::kMaxLookUps single
// look-ups. A claim is an abstract unix socket bound to a name made of the
// adapter's index: abstract names live in the network namespace, need no
// folder anyone could write to or leave stale, and the kernel frees the name
// when the process ends, however it ends. The helper is single-threaded; so
// is this.
class AdapterLock {
 public:
  enum class Kind {
    kSweep,   // the one sweep of the adapter
    kLookUp,  // one of kMaxLookUps single look-ups
  };

  // Claims adapter (its index) for kind, waiting until deadline while other
  // helpers hold every claim there is. Nothing with errno EBUSY when the
  // adapter stayed taken, or the errno of a failed socket or bind.
  static std::optional<AdapterLock> Take(int adapter, Kind kind, std::chrono::steady_clock::time_point deadline,
                                         int& error);

  // The abstract name (without its leading NUL) of claim slot of kind on adapter.
  static std::string Name(int adapter, Kind kind, int slot);

 private:
  explicit AdapterLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};
