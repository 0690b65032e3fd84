// The program ends when its window is gone: an X client (or a session that
// ends) may destroy the window without asking it to close. What Qt's xcb
// plugin hands to native event filters is played here on the offscreen
// platform; X11WindowEndTest does it for real on a virtual display.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <cstring>

#include "WindowHarness.h"

namespace {

// An event as the X server reports it to the window's own client; sent: as
// another client may send one (the top bit set).
void WindowSystemSays(std::uint8_t type, WId window, bool sent = false) {
  xcb_generic_event_t raw{};           // every event xcb reads is 32 bytes long
  xcb_destroy_notify_event_t event{};  // UnmapNotify starts with the same fields
  event.response_type = static_cast<std::uint8_t>(type | (sent ? 0x80 : 0));
  event.event = static_cast<xcb_window_t>(window);
  event.window = static_cast<xcb_window_t>(window);
  static_assert(sizeof event <= sizeof raw);
  std::memcpy(&raw, &event, sizeof event);
  qintptr result = 0;
  QAbstractEventDispatcher::instance()->filterNativeEvent(QByteArrayLiteral("xcb_generic_event_t"), &raw, &result);
}

TEST(WindowEnd, TheProgramEndsWhenTheWindowSystemDestroysTheWindow) {
  for (const bool dialogOpen : {false, true}) {
    SCOPED_TRACE(dialogOpen ? "a message box open" : "nothing else open");
    WindowHarness harness;
    harness.Show();
    MainWindow& window = harness.Window();
    const WId native = window.internalWinId();
    ASSERT_NE(native, 0u);
    QDialog dialog;  // as the message boxes are, of no window
    bool dialogEnded = false;
    QTimer::singleShot(0, &window, [&] {
      if (!dialogOpen) {
        WindowSystemSays(XCB_DESTROY_NOTIFY, native);
        return;
      }
      QTimer::singleShot(0, &dialog, [&] { WindowSystemSays(XCB_DESTROY_NOTIFY, native); });
      dialog.exec();
      dialogEnded = true;
    });
    EXPECT_EQ(RunUntilEnded(), 0) << "the program went on without its window";
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(dialogEnded, dialogOpen);
  }
}

TEST(WindowEnd, OtherNewsOfTheWindowSystemLeavesTheWindowOpen) {
  WindowHarness harness;
  harness.Show();
  MainWindow& window = harness.Window();
  const WId native = window.internalWinId();
  ASSERT_NE(native, 0u);
  QDialog other(&window);
  other.show();
  const struct {
    const char* what;
    std::uint8_t type;
    WId window;
    bool sent;
  } cases[] = {{"another window destroyed", XCB_DESTROY_NOTIFY, other.internalWinId(), false},
               {"a window of another client destroyed", XCB_DESTROY_NOTIFY, native + 0x100000, false},
               {"a destruction another client claims", XCB_DESTROY_NOTIFY, native, true},
               {"the window unmapped (minimised)", XCB_UNMAP_NOTIFY, native, false}};
  for (const auto& c : cases) {
    WindowSystemSays(c.type, c.window, c.sent);
    Settle();
    EXPECT_TRUE(window.isVisible()) << c.what;
  }
}

}  // namespace
