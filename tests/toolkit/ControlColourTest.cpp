// SetControlColour as it reaches the screen: every kind of control it is given
// shows the colour on its face, as painted by the application's style.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QStyle>
#include <QTableView>
#include <functional>
#include <memory>

#include "toolkit/kwTools.h"

namespace {

// The exact colour both tests expect SetControlColour to paint; pixels and palette are compared to
// it by equality or by name.
const QColor kHighlight(255, 255, 235);

// The share of the control's pixels painted exactly in colour.
double ShareIn(QWidget& control, const QColor& colour) {
  // RGB32 makes every pixel fully opaque, so a pixel is a hit only on an exact red, green and blue
  // match. A null grab counts as no colour at all.
  const QImage picture = control.grab().toImage().convertToFormat(QImage::Format_RGB32);
  if (picture.isNull()) return 0;
  long hits = 0;
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) hits += QColor(picture.pixel(x, y)) == colour;
  }
  // A share over all pixels: a 160 by 28 control has 4480 pixels, so more than 2240 of them must
  // match to pass the 0.5 check.
  return static_cast<double>(hits) / (picture.width() * picture.height());
}

TEST(ControlColour, EveryKindOfControlShowsTheHighlightOnItsFace) {
  // Each case builds one kind of control in a fresh window. The size defaults to 160 by 28, and
  // only the list sets its own.
  const struct {
    const char* kind;
    std::function<QWidget*(QWidget*)> make;
    QSize size = QSize(160, 28);
  } cases[] = {
      {"drop-down list (not editable)",
       [](QWidget* parent) {
         auto* combo = new QComboBox(parent);
         combo->addItems({QStringLiteral("eth0"), QStringLiteral("wlan0")});
         return combo;
       }},
      {"editable drop-down list",
       [](QWidget* parent) {
         auto* combo = new QComboBox(parent);
         combo->setEditable(true);
         return combo;
       }},
      {"entry", [](QWidget* parent) { return new QLineEdit(parent); }},
      {"spin box", [](QWidget* parent) { return new QSpinBox(parent); }},
      {"list",
       [](QWidget* parent) {
         auto* list = new QTableView(parent);
         list->setModel(new QStandardItemModel(3, 2, list));
         // The headers are hidden so that the table's cells, not the header sections, fill the
         // grabbed area.
         list->horizontalHeader()->hide();
         list->verticalHeader()->hide();
         return list;
       },
       QSize(200, 120)},
      {"text", [](QWidget* parent) { return new QLabel(QStringLiteral("x"), parent); }},
      {"button", [](QWidget* parent) { return new QPushButton(parent); }},
  };
  const kwTools tools;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    QWidget window;
    window.resize(300, 200);
    QWidget* control = c.make(&window);
    control->setGeometry(QRect(QPoint(10, 10), c.size));
    // Under 5 percent before colouring shows that the style does not already use this colour, so
    // the later check measures SetControlColour itself.
    EXPECT_LT(ShareIn(*control, kHighlight), 0.05) << "coloured before being asked";
    tools.SetControlColour(control, 0xEBFFFF, false);  // red 255, green 255, blue 235
    window.show();
    QApplication::processEvents();
    // The failure message names the active style, because each style paints the face differently.
    EXPECT_GT(ShareIn(*control, kHighlight), 0.5) << QApplication::style()->name().toStdString();
  }
}

TEST(ControlColour, TheComboFaceShowsTheColourAroundItsText) {
  QWidget window;
  auto* combo = new QComboBox(&window);
  combo->addItem(QStringLiteral("Ethernet adapter"));
  combo->setGeometry(10, 10, 220, 26);
  const kwTools tools;
  // The colour passed here is 0 with the last argument true, yet the checks below expect
  // kHighlight on the face.
  tools.SetControlColour(combo, 0, true);
  window.show();
  QApplication::processEvents();
  const QImage picture = combo->grab().toImage().convertToFormat(QImage::Format_RGB32);
  // Left of the text, at mid height, and just right of it: the face itself.
  EXPECT_EQ(QColor(picture.pixel(4, picture.height() / 2)).name(), kHighlight.name());
  // On the 220-pixel-wide combo, width / 2 + 30 is x 140, which is right of the item's text.
  EXPECT_EQ(QColor(picture.pixel(picture.width() / 2 + 30, picture.height() / 2)).name(), kHighlight.name());
  // The application's style still draws the frame and the arrow.
  EXPECT_NE(QColor(picture.pixel(0, picture.height() / 2)).name(), kHighlight.name());
  // The palette's Button role carries the colour as well, not only the painted pixels.
  EXPECT_EQ(combo->palette().color(QPalette::Button).name(), kHighlight.name());
}

}  // namespace
