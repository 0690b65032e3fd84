#pragma once

#include <QAbstractNativeEventFilter>
#include <functional>

class QWidget;

// Tells when the window system destroyed a top-level window's native window
// behind Qt's back. Under X11 any client may destroy another's window, and a
// session that ends may do so; Qt 6.4's xcb plugin hears the DestroyNotify and
// does nothing with it, so the widget still counts as shown and the program
// would live on without a window. (Other window systems never destroy a
// window unasked: they ask it to close.)
//
// Contract: made, used and destroyed on the GUI thread while the application
// exists; the window outlives the watch. gone runs on that thread from the
// event loop, never inside the native event's handling, and not at all once
// the window is gone. Only the window's current native window counts: one Qt
// replaced (or destroyed itself) is no longer the window's.
class NativeWindowWatch : public QAbstractNativeEventFilter {
 public:
  NativeWindowWatch(QWidget& window, std::function<void()> gone);
  ~NativeWindowWatch() override;
  NativeWindowWatch(const NativeWindowWatch&) = delete;
  NativeWindowWatch& operator=(const NativeWindowWatch&) = delete;

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 private:
  QWidget& window_;
  std::function<void()> gone_;
};
