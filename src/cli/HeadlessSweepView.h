#pragma once

#include <cstdio>
#include <string>

#include "scan/SweepView.h"

// The sweep view of vantrel-scan: progress on stderr when stderr is a terminal
// ("Wait: N" for a sweep inside one /24, and with -v how far a range has come,
// one line rewritten in place), a failure of the sweep as one line on stderr,
// and the end of the sweep and of what the devices tell of themselves, in
// either order, ends the event loop.
class HeadlessSweepView : public SweepView {
 public:
  // On stderr, a terminal when isatty(2) says so.
  explicit HeadlessSweepView(bool verbose = false);
  // On stream, which counts as a terminal when terminal is true.
  HeadlessSweepView(bool verbose, bool terminal, std::FILE* stream);

  // After the controller's Start: what is still to come (the sweep's answers,
  // the identity's Done). False when nothing is: the event loop is not needed.
  bool Await(bool sweep, bool identity);

  void SetStartButton(const std::string& text, StartIcon icon) override;
  void SetStartEnabled(bool) override {}
  void SetShowAllLabel(const std::string&) override {}
  void SetBusyCursor(bool) override {}
  void SetTimer(bool) override {}
  void ResetBrowserPane() override {}
  void DisplayChanged() override {}
  void OpenNewDevices() override {}
  void SweepFinished() override;
  void IdentityFinished() override;
  void SetProgress(const Progress& progress) override;
  void ShowError(const std::string& text) override;
  // Clears the progress line, if one stands: before anything else is written
  // to the terminal (a message, the list).
  void EndProgress();

  // A box's text as one line of stderr: its parts ("|" breaks them in a box)
  // as sentences one after the other, each ending as a sentence does.
  static std::string Line(const std::string& text);
  // "vantrel-scan: 12,345 of 65,534 addresses asked, about 1 min 47 s left".
  static std::string ProgressLine(const Progress& progress);

 private:
  void QuitWhenDone();
  // Writes text over the progress line.
  void Show(const std::string& text);

  bool verbose_;
  bool terminal_;
  std::FILE* stream_;
  std::size_t shown_ = 0;  // the width of the progress line standing, 0 for none
  bool ranging_ = false;   // this sweep's progress line is shown: no "Wait: N" over it
  bool sweepPending_ = false;
  bool identityPending_ = false;
};
