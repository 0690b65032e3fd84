/*
 * Writes a scan's progress and errors to one stream and quits the Qt event loop once the sweep and
 * the identity work that Await said to wait for have both finished. Progress is a single line
 * rewritten in place with a carriage return. Show and EndProgress share shown_, the widest line
 * written since the last clear, so each rewrite pads to that width and the clear blanks exactly
 * that width. ranging_ keeps SetStartButton from writing "Wait: N" over a range's progress line
 * until SweepFinished.
 */
#include "cli/HeadlessSweepView.h"

#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

namespace {
// 65534 as "65,534".
std::string Grouped(std::size_t value) {
  std::string digits = std::to_string(value);
  // Puts a comma before every group of three digits, counting from the right. 65534 has five
  // digits, so one comma goes in at index 2, giving "65,534".
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

std::string TimeLeft(std::chrono::milliseconds left) {
  // Rounds to the nearest second and counts a negative time as zero: 1499 ms gives 1 s and 1500 ms
  // gives 2 s.
  const long long seconds = (std::max<long long>(left.count(), 0) + 500) / 1000;
  if (seconds == 0) return "less than a second left";
  if (seconds < 60) return "about " + std::to_string(seconds) + " s left";
  if (seconds < 3600) {
    const long long rest = seconds % 60;
    return "about " + std::to_string(seconds / 60) + " min" + (rest ? " " + std::to_string(rest) + " s" : "") + " left";
  }
  // Past an hour the seconds are rounded to whole minutes. 3629 s gives 60 min, shown as "about 1
  // h left"; 3630 s gives 61 min, shown as "about 1 h 1 min left".
  const long long minutes = (seconds + 30) / 60;
  const long long rest = minutes % 60;
  return "about " + std::to_string(minutes / 60) + " h" + (rest ? " " + std::to_string(rest) + " min" : "") + " left";
}
}  // namespace

HeadlessSweepView::HeadlessSweepView(bool verbose) : HeadlessSweepView(verbose, ::isatty(STDERR_FILENO) == 1, stderr) {}

HeadlessSweepView::HeadlessSweepView(bool verbose, bool terminal, std::FILE* stream)
    : verbose_(verbose), terminal_(terminal), stream_(stream) {}

void HeadlessSweepView::SetStartButton(const std::string& text, StartIcon) {
  // A range's progress line tells the count and more: the two would take turns on the line.
  if (!terminal_ || ranging_ || text.rfind("Wait: ", 0) != 0) return;
  Show(text);
}

void HeadlessSweepView::SetProgress(const Progress& progress) {
  // A pipe or a log file would keep every rewrite of the line.
  if (!verbose_ || !terminal_) return;
  ranging_ = true;
  Show(ProgressLine(progress));
}

void HeadlessSweepView::Show(const std::string& text) {
  // Padded over what stands, so that a shorter line leaves nothing of a longer one.
  std::fprintf(stream_, "\r%-*s", static_cast<int>(std::max(shown_, text.size())), text.c_str());
  std::fflush(stream_);
  shown_ = std::max(shown_, text.size());
}

void HeadlessSweepView::EndProgress() {
  if (shown_ == 0) return;
  std::fprintf(stream_, "\r%*s\r", static_cast<int>(shown_), "");
  std::fflush(stream_);
  shown_ = 0;
}

std::string HeadlessSweepView::ProgressLine(const Progress& progress) {
  return "vantrel-scan: " + Grouped(progress.asked) + " of " + Grouped(progress.targets) + " addresses asked, " +
         TimeLeft(progress.left);
}

// Called after the controller's Start. A true return means the caller must run the event loop,
// which QuitWhenDone ends.
bool HeadlessSweepView::Await(bool sweep, bool identity) {
  sweepPending_ = sweep;
  identityPending_ = identity;
  return sweepPending_ || identityPending_;
}

void HeadlessSweepView::SweepFinished() {
  EndProgress();
  ranging_ = false;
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
    // find returns npos once no bar is left; min turns that into text.size(), so this last part is
    // taken and the loop returns.
    const std::size_t bar = std::min(text.find('|', from), text.size());
    std::string part = text.substr(from, bar - from);
    while (!part.empty() && part.back() == ' ') part.pop_back();
    // A part made only of blanks is skipped, so "a||b" gives "a. b." and never an empty sentence.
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
  EndProgress();
  std::fprintf(stream_, "vantrel-scan: %s\n", Line(text).c_str());
}
