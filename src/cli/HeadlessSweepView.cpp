#include "cli/HeadlessSweepView.h"

#include <unistd.h>

#include <QCoreApplication>
#include <cstdio>
#include <string>

HeadlessSweepView::HeadlessSweepView() : progress_(::isatty(STDERR_FILENO) == 1) {}

void HeadlessSweepView::SetStartButton(const std::string& text, StartIcon) {
  if (!progress_ || text.rfind("Wait: ", 0) != 0) return;
  std::fprintf(stderr, "\r%-12s", text.c_str());
  std::fflush(stderr);
}

bool HeadlessSweepView::Await(bool sweep, bool identity) {
  sweepPending_ = sweep;
  identityPending_ = identity;
  return sweepPending_ || identityPending_;
}

void HeadlessSweepView::SweepFinished() {
  if (progress_) std::fprintf(stderr, "\r%-12s\r", "");
  sweepPending_ = false;
  QuitWhenDone();
}

void HeadlessSweepView::IdentityFinished() {
  identityPending_ = false;
  QuitWhenDone();
}

void HeadlessSweepView::QuitWhenDone() {
  if (!sweepPending_ && !identityPending_) QCoreApplication::quit();
}

void HeadlessSweepView::ShowError(const std::string& text) {
  std::string line = text;
  for (char& c : line) {
    if (c == '|') c = ' ';
  }
  if (progress_) std::fprintf(stderr, "\r%-12s\r", "");
  std::fprintf(stderr, "vantrel-scan: %s\n", line.c_str());
}
