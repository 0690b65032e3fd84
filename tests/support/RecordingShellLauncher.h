#pragma once

#include <functional>
#include <vector>

#include "toolkit/ShellLauncher.h"

// Records what would have been started and starts nothing. Installs itself for
// its lifetime, so no test ever runs pkexec or opens a browser.
class RecordingShellLauncher : public ShellLauncher {
 public:
  RecordingShellLauncher();
  ~RecordingShellLauncher() override;

  bool Launch(const ShellRequest& request) override;

  std::vector<ShellRequest> launched;
  bool result = true;
  // Plays the started program, when a test needs its effect (the elevated
  // writer of the emulation value, say); runs before Launch returns.
  std::function<void(const ShellRequest&)> onLaunch;

 private:
  ShellLauncher* previous_;
};
