/*
 * Turns a left-button drag of the bar into the x, in the parent's coordinates, where its middle
 * should go, and paints it in the style's splitter look.
 */
#include "shell/SplitBar.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

SplitBar::SplitBar(QWidget* parent) : QWidget(parent) { setCursor(Qt::SplitHCursor); }

void SplitBar::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  grab_ = event->position().toPoint().x();
}

void SplitBar::mouseMoveEvent(QMouseEvent* event) {
  if (grab_ < 0) return QWidget::mouseMoveEvent(event);
  // Subtracting the grab point keeps the same spot of the bar under the pointer: grabbed at 2 in a
  // 6-wide bar, a pointer at parent x 150 gives left 148 and dragged(151).
  const int left = mapToParent(event->position().toPoint()).x() - grab_;
  emit dragged(left + width() / 2);
}

void SplitBar::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) grab_ = -1;
  QWidget::mouseReleaseEvent(event);
}

void SplitBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QStyleOption option;
  option.initFrom(this);
  option.state |= QStyle::State_Horizontal;
  style()->drawControl(QStyle::CE_Splitter, &option, &painter, this);
}
