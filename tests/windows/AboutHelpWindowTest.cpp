#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <cstdlib>
#include <fstream>
#include <string>

#include "support/ScratchFolder.h"
#include "toolkit/kwTools.h"
#include "windows/AboutWindow.h"
#include "windows/HelpPictureWindow.h"

namespace {
// lstat does not follow links, so a link at the path counts as existing even when its target does
// not.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The private temporary folder of these tests: a scratch folder of their own.
class PrivateTemp {
 public:
  PrivateTemp() {
    // An unset variable and one set to an empty string both leave previous_ empty, so the
    // destructor unsets it in either case.
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) previous_ = old;
    ::setenv("XDG_RUNTIME_DIR", scratch_.Path().c_str(), 1);
  }
  ~PrivateTemp() {
    if (previous_.empty()) {
      ::unsetenv("XDG_RUNTIME_DIR");
    } else {
      ::setenv("XDG_RUNTIME_DIR", previous_.c_str(), 1);
    }
  }
  // The trailing slash lets callers append a file name directly.
  std::string Folder() const { return scratch_.Path() + "/vantrel/"; }

 private:
  // scratch_ is declared before previous_, so it is constructed before the constructor body reads
  // its Path().
  ScratchFolder scratch_;
  std::string previous_;
};

TEST(About, ProgramVersionAndOurCopyrightLine) {
  AboutWindow window;
  EXPECT_EQ(window.windowTitle(), QStringLiteral("About"));
  EXPECT_EQ(window.InfoLine().toStdString(), "Vantrel v" + kwTools().GetFileVersion(kwTools::ProgramPath()));
  EXPECT_EQ(window.InfoLine().left(9), QStringLiteral("Vantrel v"));
  EXPECT_GT(window.InfoLine().size(), 9);
  EXPECT_EQ(window.CopyrightLine(), QStringLiteral("Copyright 2024, Vantrel"));
  // The stored form is 46 bytes, and EncodeText of the shown line must equal it exactly, so
  // changing either one means changing both.
  EXPECT_EQ(std::string(AboutWindow::kCopyrightStored).size(), 46u);
  EXPECT_EQ(kwTools::EncodeText("Copyright 2024, Vantrel"), AboutWindow::kCopyrightStored);
}

TEST(About, LinesAreCutToTheirFields) {
  AboutWindow window;
  const std::string longText(60, 'x');
  window.SetLines(longText, longText);
  EXPECT_EQ(window.InfoLine().size(), 48);
  EXPECT_EQ(window.CopyrightLine().size(), 32);
  window.SetLines("Vantrel v1.0.0.0   ", "short  ");
  EXPECT_EQ(window.InfoLine(), QStringLiteral("Vantrel v1.0.0.0"));
  EXPECT_EQ(window.CopyrightLine(), QStringLiteral("short"));
  // Fitting 49 characters into 48 keeps the first 48: 47 'a's and the 'b', dropping the 'c'.
  EXPECT_EQ(AboutWindow::Fit(std::string(47, 'a') + "bc", 48), std::string(47, 'a') + "b");
}

TEST(About, LinesThatLookLikeMarkupAreShownAsTheyAre) {
  AboutWindow window;
  const QString markup = QStringLiteral("<b>x</b><img src=x>");
  window.SetLines(markup.toStdString(), "<i>y</i>");
  // SINFO and SCOPYRIGHT are the labels' object names; plain text format keeps the tags from being
  // rendered.
  for (const char* name : {"SINFO", "SCOPYRIGHT"}) {
    const auto* label = window.findChild<QLabel*>(QString::fromLatin1(name));
    ASSERT_NE(label, nullptr) << name;
    EXPECT_EQ(label->textFormat(), Qt::PlainText) << name;
  }
  EXPECT_EQ(window.InfoLine(), markup);
  EXPECT_EQ(window.CopyrightLine(), QStringLiteral("<i>y</i>"));
}

// The probe's line on how ARP questions are asked: shown as text below the
// copyright line, "Close" pushed below it; without one the window is as before.
TEST(About, TheArpLineIsPlainTextAndMakesRoomForItself) {
  AboutWindow plain;
  EXPECT_TRUE(plain.ArpLine().isEmpty());
  const auto* close = plain.findChild<QPushButton*>(QStringLiteral("CANCELBUTTON"));
  const QString line = QStringLiteral("ARP questions: packet socket on eth0 <b>(raw frames)</b>");
  AboutWindow about(nullptr, line.toStdString());
  EXPECT_EQ(about.ArpLine(), line);
  const auto* label = about.findChild<QLabel*>(QStringLiteral("SARPLINE"));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->textFormat(), Qt::PlainText);
  const auto* moved = about.findChild<QPushButton*>(QStringLiteral("CANCELBUTTON"));
  EXPECT_GT(moved->y(), label->geometry().bottom());
  EXPECT_GT(moved->y(), close->y());
  // The space below Close stays the same, so the window grows by exactly as much as the button
  // moves down.
  EXPECT_EQ(about.height() - moved->y(), plain.height() - close->y());

  // A 300-character line is cut to kArpLineLength.
  AboutWindow longer(nullptr, std::string(300, 'x'));
  EXPECT_EQ(longer.ArpLine().size(), static_cast<qsizetype>(AboutWindow::kArpLineLength));
}

TEST(HelpPicture, ResourceNames) {
  // The leading tilde is dropped and the extension's dot becomes an underscore.
  EXPECT_EQ(HelpPictureWindow::ResourceName("~Vantrel-Help-Screen.png"), "Vantrel-Help-Screen_png");
  EXPECT_EQ(HelpPictureWindow::ResourceName("~Vantrel-Help-Screen-Lumarc.png"), "Vantrel-Help-Screen-Lumarc_png");
}

TEST(HelpPicture, TheFileExistsOnlyWhileTheWindowIsOpenTwiceInARow) {
  const PrivateTemp temp;
  for (const char* name : {"~Vantrel-Help-Screen.png", "~Vantrel-Help-Screen-Lumarc.png"}) {
    const std::string path = temp.Folder() + name;
    // A copy left behind by a crash is replaced, not shown.
    ASSERT_TRUE(kwTools().CreatePath(temp.Folder()));
    // A leftover file sits at the path before each window opens; the window must replace it with
    // its picture.
    std::ofstream(path) << "left over";
    // A second round shows that opening again works after the first close removed the file.
    for (int round = 0; round < 2; ++round) {
      bool existedWhileOpen = false;
      bool shown = false;
      {
        HelpPictureWindow window(name);
        EXPECT_EQ(window.PicturePath(), path);
        // A zero-delay timer fires once exec's event loop is running, so the checks happen while
        // the dialog is shown; the click then ends exec.
        QTimer::singleShot(0, &window, [&] {
          existedWhileOpen = Exists(path);
          shown = window.ShowsPicture() && window.isVisible();
          window.findChild<QPushButton*>(QStringLiteral("HELPCANCELBUTTON"))->click();
        });
        window.exec();
        // This is checked before the window is destroyed, so closing alone must remove the file.
        EXPECT_FALSE(Exists(path)) << name << " round " << round << ": left behind after closing";
      }
      EXPECT_TRUE(existedWhileOpen) << name << " round " << round;
      EXPECT_TRUE(shown) << name << " round " << round;
    }
  }
}

TEST(HelpPicture, ThePictureIsAPngOfItsWindow) {
  const PrivateTemp temp;
  HelpPictureWindow window("~Vantrel-Help-Screen.png");
  std::ifstream in(window.PicturePath(), std::ios::binary);
  char signature[8]{};
  in.read(signature, sizeof signature);
  // Bytes 1 to 3 of the PNG signature are "PNG", and the file already exists once the window is
  // constructed.
  EXPECT_EQ(std::string(signature + 1, 3), "PNG");
  EXPECT_TRUE(window.windowTitle().isEmpty());
}
}  // namespace
