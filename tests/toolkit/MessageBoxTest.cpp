// The QMessageBox presenter as a person sees it. Every box here also carries a
// timeout, so a box the test fails to close still goes away by itself.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>

#include "toolkit/widgets/QtMessagePresenter.h"

namespace {

struct Seen {
  bool shown = false;
  Qt::TextFormat format = Qt::AutoText;
  QString text;
  int labelWidth = 0;
  int literalWidth = 0;
};

// Presents request and notes what its box shows, then closes the box.
Seen Present(const MessageRequest& request) {
  Seen seen;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    seen.shown = true;
    seen.format = box->textFormat();
    if (const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
      seen.text = label->text();
      seen.labelWidth = label->sizeHint().width();
      seen.literalWidth = label->fontMetrics().horizontalAdvance(label->text());
      if (label->textFormat() != Qt::PlainText) seen.format = label->textFormat();
    }
    box->accept();
  });
  QtMessagePresenter presenter;
  presenter.Present(request);
  return seen;
}

TEST(MessageBox, TextThatLooksLikeMarkupIsShownAsItIs) {
  MessageRequest request;
  request.text = "<b>x</b><img src=\"file:///etc/hostname\">";
  request.caption = "Information";
  request.timeoutSeconds = 2;
  const Seen seen = Present(request);
  ASSERT_TRUE(seen.shown);
  EXPECT_EQ(seen.format, Qt::PlainText);
  EXPECT_EQ(seen.text, QString::fromStdString(request.text));
  // Laid out as the characters themselves: as markup it would be one bold "x".
  EXPECT_GE(seen.labelWidth, seen.literalWidth);
}

TEST(MessageBox, LineBreaksStayLineBreaks) {
  MessageRequest request;
  request.text = "The address 10.0.0.5 was added.||<br>Not a break";
  request.timeoutSeconds = 2;
  const Seen seen = Present(request);
  ASSERT_TRUE(seen.shown);
  EXPECT_EQ(seen.text, QStringLiteral("The address 10.0.0.5 was added.\n\n<br>Not a break"));
}

}  // namespace
