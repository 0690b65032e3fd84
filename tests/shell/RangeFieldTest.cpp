// The window for a range beyond one /24: the start field's forms and what
// they enable, the rate, the progress bar; and a range sweep played by a probe
// of the test's own, closed mid-sweep, or refused for a range written wrongly.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableView>
#include <QTest>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "WindowHarness.h"
#include "scan/SweepController.h"
#include "support/EventLoopWait.h"

namespace {

using namespace std::chrono_literals;

// Each form typed into the start field must reach the sweep state as typed. It sets which of the
// count and the rate apply, and a wrongly written form is marked only by colour and tooltip.
TEST(RangeField, TheFieldTakesARangeAndTheCountThenDoesNotApply) {
  WindowHarness harness;
  harness.Show();
  auto* field = harness.Control<QLineEdit>("SADDRESS_INPUT");
  auto* count = harness.Control<QSpinBox>("DWADDRESSES");
  auto* rate = harness.Control<QSpinBox>("RATE");
  const SweepState& state = harness.Window().Controller().state;
  // The field's text colour before anything is typed; a wrong form is told apart by a different
  // colour.
  const QColor plain = field->palette().color(QPalette::Text);
  const struct {
    const char* text;
    bool counted;  // the count applies
    bool paced;    // the rate applies
    bool wrong;
  } cases[] = {
      {"192.168.1.40", true, false, false},
      {"10.94.0.0/16", false, true, false},
      {"10.94.0.1-10.94.3.254", false, true, false},
      {"10.94.0.0/24,10.95.7.1", false, true, false},
      {"192.168.1.10-192.168.1.20", false, false, false},  // one /24 run: 10 ms apart, as a start and a count
      {"10.94.0.0/15", false, true, true},
      {"10.94.0.9-10.94.0.1", false, true, true},
      {"10.94.0.0/16,", false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Read before typing, so that a range can be shown to keep the count it had.
    const long counted = state.DWADDRESSES;
    Type(field, QString::fromLatin1(c.text));
    EXPECT_EQ(state.SADDRESS_INPUT, c.text);
    EXPECT_EQ(field->text().toStdString(), c.text);
    EXPECT_EQ(count->isEnabled(), c.counted);
    EXPECT_EQ(rate->isEnabled(), c.paced);
    EXPECT_EQ(harness.Control("STRING_RATE")->isEnabled(), c.paced);
    // A range keeps the count it had; a start address counts to the end of its /24.
    if (!c.counted) {
      EXPECT_EQ(state.DWADDRESSES, counted);
    }
    // Written wrongly: marked while typed, and the tooltip says why; no box.
    EXPECT_EQ(field->palette().color(QPalette::Text) != plain, c.wrong);
    // A wrong form's tooltip runs over more than one line, and a right form's tooltip stays on one
    // line.
    EXPECT_EQ(field->toolTip().count(QLatin1Char('\n')) > 0, c.wrong) << field->toolTip().toStdString();
    EXPECT_TRUE(harness.messages.shown.empty());
  }
  // A /16 and a start-end range across a few /24s are read whole.
  for (const char* whole : {"10.94.0.0/16", "10.94.0.1-10.94.3.254"}) {
    // Each form must fit in the field with more than 8 px to spare.
    EXPECT_GT(field->width(), field->fontMetrics().horizontalAdvance(QString::fromLatin1(whole)) + 8) << whole;
  }
  // The tooltip left by the last case still names the /16 form and says the count does not apply.
  EXPECT_TRUE(field->toolTip().contains(QStringLiteral("10.94.0.0/16")));
  EXPECT_TRUE(field->toolTip().contains(QStringLiteral("count does not apply")));
}

// The rate starts at 500 in both the box and the state and is bounded to 10 to 10000. Values
// inside the bounds pass to the state unchanged, and 20000 is clamped by the spin box to 10000.
TEST(RangeField, TheRateReachesTheSweepWithinThePacersBounds) {
  WindowHarness harness;
  auto* rate = harness.Control<QSpinBox>("RATE");
  SweepState& state = harness.Window().Controller().state;
  EXPECT_EQ(rate->value(), 500);
  EXPECT_EQ(state.RATE, 500);
  EXPECT_EQ(rate->minimum(), 10);
  EXPECT_EQ(rate->maximum(), 10000);
  EXPECT_TRUE(rate->toolTip().contains(QStringLiteral("beyond 500 a second")));
  for (const int value : {2000, 10, 10000}) {
    rate->setValue(value);
    EXPECT_EQ(state.RATE, value);
  }
  rate->setValue(20000);
  EXPECT_EQ(state.RATE, 10000);
}

TEST(RangeField, TheProgressBarShowsOnlyWhileARangeSweepRuns) {
  WindowHarness harness;
  harness.Show();
  MainWindow& window = harness.Window();
  auto* bar = harness.Control<QProgressBar>("SWEEPPROGRESS");
  EXPECT_FALSE(bar->isVisible());
  // 16384 of 65534 is a quarter, and 99 s shows as 1:39.
  window.SetProgress({.asked = 16384, .targets = 65534, .left = 99s});
  EXPECT_TRUE(bar->isVisible());
  EXPECT_EQ(bar->text().toStdString(), "25%, 1:39 left");
  // The bar's value is 250 where its text says 25%.
  EXPECT_EQ(bar->value(), 250);
  // A start button showing a wait keeps the bar shown; only "Start Scan" or the end of the sweep
  // hides it.
  window.SetStartButton("Wait: 1", SweepView::StartIcon::Info);
  EXPECT_TRUE(bar->isVisible());
  window.SweepFinished();
  EXPECT_FALSE(bar->isVisible());
  window.SetProgress({.asked = 10, .targets = 4094, .left = 8190ms});
  EXPECT_TRUE(bar->isVisible());
  window.SetStartButton("Start Scan", SweepView::StartIcon::Play);
  EXPECT_FALSE(bar->isVisible());
  // A progress with no targets never shows the bar.
  window.SetProgress({.asked = 0, .targets = 0, .left = 0ms});
  EXPECT_FALSE(bar->isVisible());

  const struct {
    SweepView::Progress progress;
    const char* text;
  } texts[] = {{{0, 4094, 8590ms}, "0%, 0:09 left"},
               {{4094, 4094, 400ms}, "100%, 0:01 left"},
               {{4094, 4094, 0ms}, "100%, 0:00 left"},
               {{65534, 65534, 3600s}, "100%, 60:00 left"},
               {{9, 0, 0ms}, "100%, 0:00 left"}};
  for (const auto& t : texts) EXPECT_EQ(MainWindow::ProgressText(t.progress), t.text);
}

// Plays a range sweep from a thread of its own: the answers, the count asked,
// then Finished, at once or once stopped.
class RangeProbe : public RefusingProbe {
 public:
  // A thread still joinable when destroyed would end the program through std::terminate, so the
  // destructor stops the player first and then joins it.
  ~RangeProbe() override {
    StopRange();
    if (player_.joinable()) player_.join();
  }
  // Records the plan, then plays it on its own thread: each answer, the target count as asked, an
  // optional wait for a stop, and Finished with 1 when stopped.
  std::string BeginRange(const RangePlan& plan, RangeSink& sink) override {
    plans.push_back(plan);
    player_ = std::thread([this, &sink, count = plan.targets.Count()] {
      for (const auto& [address, mac] : answers) sink.Answered(*Ipv4Address::Parse(address), {mac});
      sink.Asked(count);
      bool stopped = false;
      {
        std::unique_lock lock(mutex_);
        // The predicate covers a stop that came before the wait began, as well as spurious
        // wakeups.
        if (holdUntilStopped) stopping_.wait(lock, [this] { return stopped_; });
        stopped = stopped_;
      }
      sink.Finished({}, stopped ? 1 : 0, 0);
    });
    return {};
  }
  // Does nothing before a sweep has begun. Only the first stop is counted, so a close followed by
  // the destructor's stop leaves stops at 1.
  void StopRange() override {
    std::lock_guard lock(mutex_);
    if (!player_.joinable()) return;
    stops += stopped_ ? 0 : 1;
    stopped_ = true;
    stopping_.notify_all();
  }

  std::vector<std::pair<std::string, std::string>> answers;
  bool holdUntilStopped = false;
  std::vector<RangePlan> plans;
  int stops = 0;

 private:
  std::mutex mutex_;
  std::condition_variable stopping_;
  bool stopped_ = false;
  std::thread player_;
};

// The probe must outlive the window built with these options; each test declares the probe before
// its harness, so the probe is destroyed after it.
MainWindow::Options With(RangeProbe& probe) {
  MainWindow::Options options;
  options.probe = &probe;
  return options;
}

// Types the range, picks the second scan method, sets the rate to 2000 and presses Start.
void StartRange(WindowHarness& harness, const char* range) {
  Type(harness.Control<QLineEdit>("SADDRESS_INPUT"), QString::fromLatin1(range));
  harness.Control<QRadioButton>("BYSCANMETHOD:RADIO2")->click();
  harness.Control<QSpinBox>("RATE")->setValue(2000);
  harness.Control<QPushButton>("STARTBUTTON")->click();
}

// A /22 holds 1024 addresses; without its first and its last that leaves 1022 targets. Answers
// given out of order must be listed in ascending address order.
TEST(RangeSweepWindow, ARangeGoesToTheProbeWithItsRateAndItsAnswersAreListed) {
  RangeProbe probe;
  probe.answers = {
      {"10.94.3.200", "00:1B:21:3C:00:03"}, {"10.94.0.20", "00:1B:21:3C:00:01"}, {"10.94.1.7", "00:1B:21:3C:00:02"}};
  WindowHarness harness(WindowHarness::TwoAdapters(), With(probe));
  harness.Show();
  SweepController& controller = harness.Window().Controller();
  StartRange(harness, "10.94.0.0/22");
  ASSERT_EQ(probe.plans.size(), 1u);
  EXPECT_EQ(probe.plans[0].targets.Count(), 1022u);
  EXPECT_EQ(probe.plans[0].rate, 2000);
  EXPECT_EQ(probe.plans[0].method, 2);
  EXPECT_EQ(probe.plans[0].adapter, "eth0");
  // Waits up to 5000 ms for the sweep to end before the list is read.
  ASSERT_TRUE(EventLoopWait::Until([&] { return !controller.Sweeping(); }, 5000ms));
  Settle();
  const QAbstractItemModel* model = harness.List()->model();
  std::vector<std::string> shown;
  for (int row = 0; row < model->rowCount(); ++row)
    shown.push_back(model->index(row, 0).data().toString().toStdString());
  EXPECT_EQ(shown, (std::vector<std::string>{"10.94.0.20", "10.94.1.7", "10.94.3.200"}));
  EXPECT_FALSE(harness.Control("SWEEPPROGRESS")->isVisible());
  EXPECT_TRUE(harness.Control("STARTBUTTON")->isEnabled());
}

// Closing the window stops the held sweep once, and destroying the window afterwards sends no
// second stop.
TEST(RangeSweepWindow, ClosingTheWindowMidSweepStopsTheSweep) {
  RangeProbe probe;
  probe.holdUntilStopped = true;
  {
    WindowHarness harness(WindowHarness::TwoAdapters(), With(probe));
    harness.Show();
    StartRange(harness, "10.94.0.0/16");
    ASSERT_EQ(probe.plans.size(), 1u);
    EXPECT_TRUE(harness.Window().Controller().Sweeping());
    harness.Window().close();
    EXPECT_EQ(probe.stops, 1);
  }
  EXPECT_EQ(probe.stops, 1);
}

// A /15 is refused before anything reaches the probe: one message and no sweep.
TEST(RangeSweepWindow, ARangeWrittenWronglyIsRefusedOnStartWithOneLine) {
  RangeProbe probe;
  WindowHarness harness(WindowHarness::TwoAdapters(), With(probe));
  harness.Show();
  StartRange(harness, "10.94.0.0/15");
  EXPECT_TRUE(probe.plans.empty());
  ASSERT_EQ(harness.messages.shown.size(), 1u);
  // Neither a '|' nor a newline, so the message stays on a single line.
  EXPECT_EQ(harness.messages.shown[0].text.find_first_of("|\n"), std::string::npos);
  EXPECT_FALSE(harness.Window().Controller().Sweeping());
}

}  // namespace
