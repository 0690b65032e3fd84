#include "windows/AboutWindow.h"

#include <QLabel>
#include <QPushButton>

#include "toolkit/kwTools.h"
#include "toolkit/widgets/DialogUnits.h"
#include "ui_AboutWindow.h"

std::string AboutWindow::Fit(std::string_view text, std::size_t width) {
  return kwTools::Clip(text.substr(0, std::min(text.size(), width)));
}

AboutWindow::AboutWindow(QWidget* parent, std::string_view arpLine)
    : QDialog(parent), ui_(std::make_unique<Ui::AboutWindow>()) {
  ui_->setupUi(this);
  const kwTools tools;
  SetLines("Vantrel v" + tools.GetFileVersion(kwTools::ProgramPath()), tools.DecodeText(kCopyrightStored));
  DialogUnits::Apply(this);
  PlaceArpLine(arpLine);
  setFixedSize(size());
  connect(ui_->CANCELBUTTON, &QPushButton::clicked, this, &QDialog::reject);
}

AboutWindow::~AboutWindow() = default;

void AboutWindow::SetLines(std::string_view info, std::string_view copyright) {
  // The version comes from the program file: shown as text, never as markup.
  ui_->SINFO->setTextFormat(Qt::PlainText);
  ui_->SCOPYRIGHT->setTextFormat(Qt::PlainText);
  ui_->SINFO->setText(QString::fromStdString(Fit(info, kInfoLength)));
  ui_->SCOPYRIGHT->setText(QString::fromStdString(Fit(copyright, kCopyrightLength)));
  ui_->SCOPYRIGHT->adjustSize();
}

// The line comes from the probe (an interface name is in it): plain text. It
// takes the room it needs below the copyright line and pushes "Close" down.
void AboutWindow::PlaceArpLine(std::string_view line) {
  QLabel* label = ui_->SARPLINE;
  label->setTextFormat(Qt::PlainText);
  label->setText(QString::fromStdString(kwTools::Clip(kwTools::CutUtf8(line, kArpLineLength))));
  if (label->text().isEmpty()) {
    label->hide();
    return;
  }
  label->resize(label->width(), label->heightForWidth(label->width()));
  const int grow = label->geometry().bottom() + DialogUnits::Y(4) - ui_->CANCELBUTTON->y();
  if (grow <= 0) return;
  ui_->CANCELBUTTON->move(ui_->CANCELBUTTON->x(), ui_->CANCELBUTTON->y() + grow);
  resize(width(), height() + grow);
}

QString AboutWindow::ArpLine() const { return ui_->SARPLINE->isHidden() ? QString() : ui_->SARPLINE->text(); }

QString AboutWindow::InfoLine() const { return ui_->SINFO->text(); }

QString AboutWindow::CopyrightLine() const { return ui_->SCOPYRIGHT->text(); }
