#pragma once

#include <QDialog>
#include <memory>
#include <string>
#include <string_view>

namespace Ui {
class AboutWindow;
}

// Program name and version, the copyright line and, when the probe tells it,
// how this computer asks its ARP questions.
class AboutWindow : public QDialog {
  Q_OBJECT

 public:
  static constexpr std::size_t kInfoLength = 48;
  static constexpr std::size_t kCopyrightLength = 32;
  static constexpr std::size_t kArpLineLength = 120;
  // Our copyright line ("Copyright 2024, Vantrel") as kwTools::DecodeText reads it.
  static constexpr const char* kCopyrightStored = "08443B5239422C433F8B799B799F678B1D4A255F394E27";

  // arpLine: one line on how ARP questions are asked on the chosen adapter;
  // empty: the window shows the first two lines only.
  explicit AboutWindow(QWidget* parent = nullptr, std::string_view arpLine = {});
  ~AboutWindow() override;

  // The lines as the window shows them: cut to their fields' lengths.
  void SetLines(std::string_view info, std::string_view copyright);
  QString InfoLine() const;
  QString CopyrightLine() const;
  QString ArpLine() const;

  // A text in a field of width characters: cut there, trailing spaces dropped.
  static std::string Fit(std::string_view text, std::size_t width);

 private:
  void PlaceArpLine(std::string_view line);

  std::unique_ptr<Ui::AboutWindow> ui_;
};
