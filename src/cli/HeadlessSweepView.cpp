#include "cli/HeadlessSweepView.h"

#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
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

std::string HeadlessSweepView::Line(const std::string& text) {
  std::string line;
  std::size_t from = 0;
  for (;;) {
    const std::size_t bar = std::min(text.find('|', from), text.size());
    std::string part = text.substr(from, bar - from);
    while (!part.empty() && part.back() == ' ') part.pop_back();
    const std::size_t start = part.find_first_not_of(' ');
    if (start != std::string::npos) {
      part.erase(0, start);
      // Two parts must never run together as one sentence.
      const char last = part.back();
      if (last != '.' && last != '!' && last != '?') part += '.';
      line += (line.empty() ? "" : " ") + part;
    }
    if (bar == text.size()) return line;
    from = bar + 1;
  }
}

void HeadlessSweepView::ShowError(const std::string& text) {
  if (progress_) std::fprintf(stderr, "\r%-12s\r", "");
  std::fprintf(stderr, "vantrel-scan: %s\n", Line(text).c_str());
}
