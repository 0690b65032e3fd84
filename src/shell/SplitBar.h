#pragma once

#include <QWidget>

// The bar between the device list and the browser pane: dragging it tells
// where the person wants the boundary, in the parent window's coordinates.
// The window decides what that means for its controls.
class SplitBar : public QWidget {
  Q_OBJECT

 public:
  explicit SplitBar(QWidget* parent = nullptr);

 signals:
  // The bar's middle was dragged to x (the parent's coordinates).
  void dragged(int x);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  int grab_ = -1;  // where in the bar it was grabbed; -1: not held
};
