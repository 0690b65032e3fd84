#include <gtest/gtest.h>

#include <string>

#include "cli/HeadlessSweepView.h"

namespace {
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
}  // namespace
