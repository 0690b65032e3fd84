// The program ends when another X client destroys its window, as a session
// that ends may: on a virtual display (xvfb-run), with Qt's xcb plugin, the
// window destroyed through a connection of its own.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QTimer>

#include "WindowHarness.h"

namespace {

TEST(X11WindowEnd, TheProgramEndsWhenAnotherClientDestroysTheWindow) {
  if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs an X display (xvfb-run)";
  WindowHarness harness;
  harness.Show();
  MainWindow& window = harness.Window();
  const auto native = static_cast<xcb_window_t>(window.winId());
  xcb_connection_t* other = xcb_connect(nullptr, nullptr);
  ASSERT_EQ(xcb_connection_has_error(other), 0);
  QTimer::singleShot(0, &window, [other, native] {
    xcb_destroy_window(other, native);
    xcb_flush(other);
  });
  EXPECT_EQ(RunUntilEnded(), 0) << "the program went on without its window";
  EXPECT_FALSE(window.isVisible());
  xcb_disconnect(other);
}

}  // namespace
