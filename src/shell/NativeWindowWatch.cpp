#include "shell/NativeWindowWatch.h"

#include <xcb/xcb.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QWidget>
#include <cstring>

NativeWindowWatch::NativeWindowWatch(QWidget& window, std::function<void()> gone)
    : window_(window), gone_(std::move(gone)) {
  QCoreApplication::instance()->installNativeEventFilter(this);
}

NativeWindowWatch::~NativeWindowWatch() {
  if (QCoreApplication* application = QCoreApplication::instance()) application->removeNativeEventFilter(this);
}

bool NativeWindowWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
  if (!message || eventType != QByteArrayLiteral("xcb_generic_event_t")) return false;
  // Every xcb event is at least 32 bytes long.
  xcb_destroy_notify_event_t event;
  static_assert(sizeof event <= 32);
  std::memcpy(&event, message, sizeof event);
  // The server's own event only: one another client sends (the top bit set)
  // may say anything.
  if (event.response_type != XCB_DESTROY_NOTIFY) return false;
  const WId own = window_.internalWinId();
  if (own == 0 || event.window != own) return false;
  QMetaObject::invokeMethod(&window_, gone_, Qt::QueuedConnection);
  return false;  // Qt goes on with it as it would
}
