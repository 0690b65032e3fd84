#include "support/LabWidgetsTest.h"

#include <QElapsedTimer>
#include <QTest>
#include <cstdlib>

std::unique_ptr<QApplication> LabWidgetsTest::app_;

void LabWidgetsTest::SetUpTestSuite() { SetUpTestSuite(LabSession::Options{}); }

void LabWidgetsTest::SetUpTestSuite(const LabSession::Options& options) {
  LabTest::SetUpTestSuite(options);
  if (!lab_) return;
  // Under a virtual display (ctest runs some suites in xvfb-run) the windows
  // are real X11 windows; without one, Qt's offscreen platform stands in.
  if (!std::getenv("DISPLAY")) ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // The web engine, where a suite shows a page (never as root, whose windows
  // do not load it): no GPU in the lab.
  ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 0);
  static int argc = 1;
  static char name[] = "vantrel_lab_widgets_test";
  static char* argv[] = {name, nullptr};
  app_ = std::make_unique<QApplication>(argc, argv);
}

void LabWidgetsTest::TearDownTestSuite() {
  app_.reset();
  LabTest::TearDownTestSuite();
}

bool LabWidgetsTest::WaitFor(const std::function<bool()>& done, int milliseconds) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > milliseconds) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QTest::qWait(20);
  }
  return true;
}
