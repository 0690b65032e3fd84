// The one kwTools service that touches a widget, kept in the widgets half of
// the toolkit so that the core links no widget code.
#include <QAbstractButton>
#include <QApplication>
#include <QColor>
#include <QComboBox>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QWidget>

#include "toolkit/kwTools.h"

namespace {

// Styles such as Fusion paint a drop-down list's face (and a button's) as a
// shaded button derived from the Button colour, never the colour itself: the
// highlight would show only as a faint tint. Through this style the face of a
// coloured control is filled flat with its Button colour inside the style's
// own frame; arrows, text and focus are the application style's.
class FlatFaceStyle : public QProxyStyle {
 public:
  explicit FlatFaceStyle(QStyle* base) : QProxyStyle(base) {}

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    if (element != PE_PanelButtonCommand || !option) return;
    const int frame = 2;  // the style's outline and its inner light line stay
    const QRect face = option->rect.adjusted(frame, frame, -frame, -frame);
    if (face.isEmpty()) return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->fillRect(face, option->palette.color(QPalette::Button));
    painter->restore();
  }
};

// One for the program, made from the application's style when first needed
// and owned by the application.
QStyle* FlatFace() {
  static QPointer<FlatFaceStyle> style;
  if (!style && qApp) {
    QStyle* base = QStyleFactory::create(QApplication::style()->name());
    style = new FlatFaceStyle(base);
    style->setParent(qApp);
  }
  return style;
}

// Controls whose face the style paints as a button.
bool HasButtonFace(const QWidget* control) {
  return qobject_cast<const QComboBox*>(control) || qobject_cast<const QAbstractButton*>(control);
}

}  // namespace

void kwTools::SetControlColour(QWidget* control, unsigned long colour, bool highlight) const {
  if (!control) return;
  // COLORREF keeps red in the low byte.
  const QColor c = highlight ? QColor(255, 255, 235)
                             : QColor(static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                                      static_cast<int>((colour >> 16) & 0xFF));
  // Base for what is typed or listed, Window for the background, Button for a
  // face painted as a button (a drop-down list that is not editable). A list's
  // header keeps its own colour, so Button is left alone elsewhere.
  QPalette palette = control->palette();
  palette.setColor(QPalette::Base, c);
  palette.setColor(QPalette::Window, c);
  const bool buttonFace = HasButtonFace(control);
  if (buttonFace) palette.setColor(QPalette::Button, c);
  control->setPalette(palette);
  control->setAutoFillBackground(true);
  if (buttonFace) {
    if (QStyle* style = FlatFace(); style && control->style() != style) control->setStyle(style);
  }
}
