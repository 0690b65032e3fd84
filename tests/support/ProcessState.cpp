/*
 * Reports how many descriptors this process has open and whether any child process remains.
 */
#include "support/ProcessState.h"

#include <dirent.h>
#include <sys/wait.h>

#include <cerrno>

int ProcessState::OpenDescriptors() {
  int n = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir) != nullptr) ++n;
    closedir(dir);
  }
  return n;
}

// ECHILD comes only when no child exists; a running child gives 0, and a finished one is reaped
// and gives its pid.
bool ProcessState::NoChildLeft() { return waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD; }
