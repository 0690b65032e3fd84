#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "cli/HeadlessSweepView.h"

namespace {
using std::chrono::milliseconds;
using std::chrono::seconds;

// A box's parts, on one line of stderr, read as sentences one after the
// other: never "...failed: Network is down 181 of 254 addresses...".
TEST(HeadlessSweepView, ABoxIsOneLineOfWholeSentences) {
  const struct {
    const char* box;
    const char* line;
  } cases[] = {
      {"One sentence.", "One sentence."},
      {"The first.|The second.", "The first. The second."},
      {"a part without its full stop|181 of 254 addresses could not be probed.",
       "a part without its full stop. 181 of 254 addresses could not be probed."},
      {"Heading||After a blank line? |  Indented!", "Heading. After a blank line? Indented!"},
      {"|", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(HeadlessSweepView::Line(c.box), c.line) << c.box;
}

TEST(HeadlessSweepView, TheProgressLineOfARange) {
  const struct {
    std::size_t asked, targets;
    milliseconds left;
    const char* line;
  } cases[] = {
      {12345, 65534, seconds(107), "vantrel-scan: 12,345 of 65,534 addresses asked, about 1 min 47 s left"},
      {0, 4094, milliseconds(8590), "vantrel-scan: 0 of 4,094 addresses asked, about 9 s left"},
      {1, 65534, seconds(6553), "vantrel-scan: 1 of 65,534 addresses asked, about 1 h 49 min left"},
      {999, 1000, seconds(120), "vantrel-scan: 999 of 1,000 addresses asked, about 2 min left"},
      {10, 36000, seconds(3600), "vantrel-scan: 10 of 36,000 addresses asked, about 1 h left"},
      {65534, 65534, milliseconds(400), "vantrel-scan: 65,534 of 65,534 addresses asked, less than a second left"},
      {1000000, 1234567, milliseconds(-5),
       "vantrel-scan: 1,000,000 of 1,234,567 addresses asked, less than a second left"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HeadlessSweepView::ProgressLine({.asked = c.asked, .targets = c.targets, .left = c.left}), c.line);
  }
}

// The line is rewritten in place on a terminal with -v only (a pipe or a log
// would keep every rewrite), in place of the "Wait: N" a sweep inside one /24
// shows, and nothing is written over it: the sweep's end or a message clears
// it first.
TEST(HeadlessSweepView, AProgressLineOnlyOnATerminalWithVerboseAndClearedBeforeAnythingElse) {
  const std::string first = HeadlessSweepView::ProgressLine({.asked = 12345, .targets = 65534, .left = seconds(107)});
  const std::string second = HeadlessSweepView::ProgressLine({.asked = 65000, .targets = 65534, .left = seconds(2)});
  ASSERT_GT(first.size(), second.size());
  const std::string blank(first.size(), ' ');
  const std::string shown =
      "\r" + first + "\r" + second + std::string(first.size() - second.size(), ' ') + "\r" + blank + "\r";
  const std::string waitShown = "\rWait: 20000\r           \r";
  const struct {
    bool verbose, terminal, finished;
    std::string written;
  } cases[] = {
      {true, true, true, shown + "vantrel-scan: Stopped.\n"},
      {true, true, false, shown + "vantrel-scan: Stopped.\n"},  // the message clears it by itself
      {false, true, true, waitShown + "vantrel-scan: Stopped.\n"},
      {false, true, false, waitShown + "vantrel-scan: Stopped.\n"},
      {true, false, true, "vantrel-scan: Stopped.\n"},
      {false, false, false, "vantrel-scan: Stopped.\n"},
  };
  for (const auto& c : cases) {
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(std::tmpfile(), &std::fclose);
    ASSERT_TRUE(stream);
    HeadlessSweepView view(c.verbose, c.terminal, stream.get());
    view.SetProgress({.asked = 12345, .targets = 65534, .left = seconds(107)});
    view.SetStartButton("Wait: 20000", SweepView::StartIcon::None);
    view.SetProgress({.asked = 65000, .targets = 65534, .left = seconds(2)});
    if (c.finished) view.SweepFinished();
    view.ShowError("Stopped.");
    view.EndProgress();  // nothing left to clear
    std::fflush(stream.get());
    std::rewind(stream.get());
    std::string written(4096, '\0');
    written.resize(std::fread(written.data(), 1, written.size(), stream.get()));
    EXPECT_EQ(written, c.written) << c.verbose << c.terminal << c.finished;
  }
}
}  // namespace
