#include <QApplication>
#include <QIcon>
#include <cstdio>
#include <cstdlib>

#include "shell/BrowserEmulation.h"
#include "shell/MainWindow.h"
#include "shell/StartupSequence.h"
#include "toolkit/MessageService.h"
#include "toolkit/ProcessFlags.h"
#include "toolkit/ProcessLimits.h"
#include "toolkit/TerminationSignals.h"
#include "toolkit/kwTools.h"
#include "toolkit/widgets/QtMessagePresenter.h"

namespace {
bool HasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    if (const char* v = std::getenv(name); v && *v) return true;
  }
  return false;
}
}  // namespace

int main(int argc, char* argv[]) {
  if (!HasDisplay()) {
    std::fprintf(stderr,
                 "vantrel: no display to open a window on (DISPLAY is not set).\n"
                 "Run it on a desktop, or under a virtual display:\n"
                 "  xvfb-run -a %s\n",
                 argv[0]);
    return 1;
  }
  ProcessLimits::RaiseOpenFileLimit();
  QApplication app(argc, argv);
  // The menu entry's name: desktops match the window to its entry and icon by it.
  QGuiApplication::setDesktopFileName(QStringLiteral("org.vantrel.Vantrel"));
  QtMessagePresenter presenter;
  MessageService::Install(&presenter);
  // SIGINT and SIGTERM end the event loop, so that the window and its parts
  // (the unpacked vendor table above all) are released as when it is closed.
  // No question is asked on the way: a program told to stop must stop.
  const TerminationSignals stopSignals([](int) { QCoreApplication::exit(0); });

  // Switches are looked for in the arguments only, never in the program's own path.
  const std::string arguments = kwTools::Arguments();
  const std::string programPath = kwTools::ProgramPath();
  const BrowserEmulation emulation(programPath);
  StartupSequence::Hooks hooks;
  hooks.setApplicationIcon = [] { QApplication::setWindowIcon(QIcon(QStringLiteral(":/IMAGE/Application.png"))); };
  hooks.runMainWindow = [&] {
    MainWindow::Options options;
    options.arguments = arguments;
    options.emulation = &emulation;
    MainWindow window(std::move(options));
    window.show();
    QApplication::exec();
    // Told to stop, it does not come back elevated either.
    if (stopSignals.Caught()) BYRESTARTASADMIN = 0;
  };
  StartupSequence(arguments, programPath, emulation, hooks).Run();
  MessageService::Install(nullptr);
  return stopSignals.ExitCode();
}
