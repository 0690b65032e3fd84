/*
 * Installs itself through ShellService::Install on construction and reinstalls the launcher that
 * call returned on destruction. Launch records each request, runs onLaunch if set, and returns
 * result.
 */
#include "support/RecordingShellLauncher.h"

#include "toolkit/ShellService.h"

RecordingShellLauncher::RecordingShellLauncher() : previous_(ShellService::Install(this)) {}

RecordingShellLauncher::~RecordingShellLauncher() { ShellService::Install(previous_); }

bool RecordingShellLauncher::Launch(const ShellRequest& request) {
  launched.push_back(request);
  if (onLaunch) onLaunch(request);
  return result;
}
