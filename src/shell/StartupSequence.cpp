#include "shell/StartupSequence.h"

#include "shell/BrowserEmulation.h"
#include "toolkit/ProcessFlags.h"
#include "toolkit/kwTools.h"

StartupSequence::StartupSequence(std::string arguments, std::string programPath, const BrowserEmulation& emulation,
                                 Hooks hooks)
    : arguments_(std::move(arguments)),
      programPath_(std::move(programPath)),
      emulation_(emulation),
      hooks_(std::move(hooks)) {}

bool StartupSequence::Run() {
  const kwTools tools;
  if (!tools.CheckWindowsVersion(true)) return false;
  if (hooks_.setApplicationIcon) hooks_.setApplicationIcon();

  const bool privileged = hooks_.privileged ? hooks_.privileged() : kwTools::RunsPrivileged();
  // Exact case on purpose: only our own elevated writer gets this switch.
  if (arguments_.find(kSetEmulationSwitch) != std::string::npos) {
    emulation_.SetEmulation();
    // The writer that an ordinary instance started with administrator rights
    // and waits for: the value is written, the asking window turns its pane on.
    // A window of this one could never show the pane anyway.
    if (privileged) return true;
  }
  // Device pages are untrusted and the web engine would run without its
  // sandbox as root: a privileged process never shows them in its window, and
  // hands them to the browser of the user who asked instead.
  BYBROWSEREMULATION = emulation_.GetEmulation() == BrowserEmulation::kUsable && !privileged ? 1 : 0;

  if (hooks_.runMainWindow) hooks_.runMainWindow();

  if (BYRESTARTASADMIN) {
    // The old instance does not wait: once the system has asked for consent it is gone.
    tools.RunAsAdmin(programPath_, SRESTARTSWITCH, {}, false);
  }
  return true;
}
