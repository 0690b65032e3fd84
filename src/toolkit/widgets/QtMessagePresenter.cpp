/*
 * Shows a MessageRequest as a modal Qt message box and returns the user's answer. Present can be
 * called from any thread: on the application's thread, or before any application exists, it builds
 * the box at once; from another thread it blocks the caller while the application's thread builds
 * and runs the box.
 */
#include "toolkit/widgets/QtMessagePresenter.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>
#include <QStyle>
#include <QThread>
#include <QTimer>

namespace {
// Only the Yes/No layout can give Yes. Every other ending of a Yes/No box counts as No, including
// the timeout and closing the window.
MessageAnswer PresentHere(const MessageRequest& request) {
  QMessageBox box;
  box.setWindowTitle(QString::fromStdString(request.caption));
  // Messages carry addresses, names and file text from outside: shown as they
  // are, never read as markup.
  box.setTextFormat(Qt::PlainText);
  box.setText(QString::fromStdString(request.DisplayText()));
  switch (request.icon) {
    case MessageIcon::Warning:
      box.setIcon(QMessageBox::Warning);
      break;
    case MessageIcon::Question:
      box.setIcon(QMessageBox::Question);
      break;
    case MessageIcon::Information:
      box.setIcon(QMessageBox::Information);
      break;
    case MessageIcon::Cross:
      box.setIcon(QMessageBox::Critical);
      break;
    case MessageIcon::Tick:
      box.setIconPixmap(QApplication::style()->standardIcon(QStyle::SP_DialogApplyButton).pixmap(32, 32));
      break;
    case MessageIcon::None:
      break;
  }
  if (request.buttons == MessageButtons::YesNo) {
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    // No is the default, so pressing Enter without thinking never confirms.
    box.setDefaultButton(QMessageBox::No);
  } else {
    box.setStandardButtons(QMessageBox::Ok);
  }
  // The timer is parented to the box, so it cannot fire after the box is gone.
  if (request.timeoutSeconds > 0) QTimer::singleShot(request.timeoutSeconds * 1000, &box, &QMessageBox::accept);
  const int result = box.exec();
  if (request.buttons == MessageButtons::YesNo)
    return result == QMessageBox::Yes ? MessageAnswer::Yes : MessageAnswer::No;
  return MessageAnswer::Ok;
}
}  // namespace

MessageAnswer QtMessagePresenter::Present(const MessageRequest& request) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || QThread::currentThread() == app->thread()) return PresentHere(request);
  // Stays No if the call could not be queued.
  MessageAnswer answer = MessageAnswer::No;
  QMetaObject::invokeMethod(
      app, [&] { answer = PresentHere(request); }, Qt::BlockingQueuedConnection);
  return answer;
}
