#pragma once

#include <cstdint>

// Limits of the process that a sweep runs into. A full /24 sweep holds a few
// descriptors per live worker, several hundred at once, close to the usual
// soft limit of 1024; both programs raise it once at start, before any thread.
class ProcessLimits {
 public:
  // Raises the soft RLIMIT_NOFILE to the hard limit. Returns the soft limit in
  // force afterwards (0 when it cannot be read); never lowers it.
  static std::uint64_t RaiseOpenFileLimit();
};
