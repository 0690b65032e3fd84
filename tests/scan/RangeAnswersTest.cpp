#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <string>
#include <thread>
#include <vector>

#include "scan/RangeAnswers.h"

namespace {
Ipv4Address At(std::uint32_t k) { return Ipv4Address::FromHostOrder(0x0A3C0000u + k); }

// What an engine tells on its own thread comes over in the order it was told,
// in slices the taker chooses, with one wake-up per turn; the end only after
// the last answer, and nothing after the end.
TEST(RangeAnswers, HandsOverInOrderAndEndsAfterTheLastAnswer) {
  int wakes = 0;
  std::vector<RangeAnswers::Batch> batches;
  RangeAnswers answers([&] {
    ++wakes;
    batches.push_back(answers.Take(40));
  });
  std::thread engine([&answers] {
    for (std::uint32_t k = 0; k < 100; ++k) answers.Answered(At(k), {k % 2 ? "02:00:00:00:00:01" : ""});
    answers.Asked(300);
    answers.Asked(200);  // never backwards
    answers.Finished("The adapter went down.", 12, 100);
    answers.Answered(At(500), {});  // after the end: dropped
    answers.Finished("again", 1, 1);
  });
  engine.join();
  EXPECT_TRUE(answers.Ended());
  EXPECT_TRUE(answers.WaitEnded(std::chrono::milliseconds(0)));
  QElapsedTimer t;
  t.start();
  while ((batches.empty() || !batches.back().end) && t.elapsed() < 5000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(wakes, 3);
  std::vector<Ipv4Address> order;
  for (const RangeAnswers::Batch& batch : batches) {
    for (const RangeAnswers::Answer& answer : batch.answers) order.push_back(answer.address);
    EXPECT_EQ(batch.asked, 300u);
    EXPECT_EQ(batch.end.has_value(), &batch == &batches.back());
  }
  ASSERT_EQ(order.size(), 100u);
  for (std::uint32_t k = 0; k < 100; ++k) EXPECT_EQ(order[k], At(k));
  EXPECT_EQ(batches[0].answers[1].macs, std::vector<std::string>{"02:00:00:00:00:01"});
  EXPECT_EQ(batches.back().end->problem, "The adapter went down.");
  EXPECT_EQ(batches.back().end->notAsked, 12u);
  EXPECT_EQ(batches.back().end->error, 100);
  // Taken once: nothing more comes.
  EXPECT_FALSE(answers.Take(40).end);
  QCoreApplication::processEvents();
  EXPECT_EQ(wakes, 3);
}
}  // namespace
