#pragma once

#include "scan/SweepView.h"

// The sweep view of vantrel-scan: progress ("Wait: N") on stderr when stderr is a
// terminal, a failure of the sweep as one line on stderr, and the end of the
// sweep and of what the devices tell of themselves, in either order, ends the
// event loop.
class HeadlessSweepView : public SweepView {
 public:
  HeadlessSweepView();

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
  void ShowError(const std::string& text) override;

  // A box's text as one line of stderr: its parts ("|" breaks them in a box)
  // as sentences one after the other, each ending as a sentence does.
  static std::string Line(const std::string& text);

 private:
  void QuitWhenDone();

  bool progress_;
  bool sweepPending_ = false;
  bool identityPending_ = false;
};
