// Figures of the main window, printed one "name value unit" a line:
//   startup_ms        process start to the window's first paint
//   rss_idle_kib      resident memory once the window idles, no page opened yet
//   rss_page_kib      the same after the browser pane has shown a page, this process
//   rss_page_all_kib  ... this process and the web engine's helper processes
//   resize_pass_us    one resize of the visible window, layout pass included (median)
//   layout_still_us   a layout pass that finds nothing to move (mean)
//   filing_*          5,000 answers from a /16 in shuffled order filed into a
//                     shown window whose list is sorted by Description and
//                     filtered, as a range sweep's answers arrive (queued from
//                     a thread of their own, shown once per burst):
//                     filing_gap_max_ms is the longest the event loop was held,
//                     filing_busy_max_ms the processor time in that longest
//                     stretch (the two differ on a computer busy with other work)
//   sweep_*           the same through the sweep controller: Start pressed on
//                     10.94.0.0/16, a stand-in engine answering 5,000 of its
//                     addresses in its shuffled order, the window's progress
//                     bar and list as in a real range sweep
// With --startup-only it stops after the first figure; with --filing [RATE]
// or --sweep [RATE] it prints those figures alone (answers RATE a second,
// default 2500), on made-up adapters with probes that send nothing. The page is opened only
// on the lab's computer, by an ordinary user (tools/bench-window runs this
// there, under Xvfb, as nobody): a root window never loads the web engine.
#include <time.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHeaderView>
#include <QLineEdit>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LabComputer.h"
#include "discovery/IdentityProbe.h"
#include "scan/ScanProbe.h"
#include "scan/SweepController.h"
#include "shell/BrowserPane.h"
#include "shell/BrowserView.h"
#include "shell/MainWindow.h"
#include "support/LabSession.h"
#include "toolkit/MessageService.h"
#include "toolkit/ProcessFlags.h"
#include "toolkit/widgets/QtMessagePresenter.h"
#include "windows/DeviceListModel.h"
#include "windows/NewDevicesWindow.h"

namespace {

double SecondsSinceBoot() {
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// When this process started, in seconds since boot (clock-tick resolution).
double ProcessStart() {
  std::ifstream in("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
  }
  return std::stod(field) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

long StatusKib(int pid, const char* key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key)));
  }
  return 0;
}

std::vector<int> Children(int pid) {
  std::vector<int> out;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task/";
  std::ifstream list(tasks + std::to_string(pid) + "/children");
  for (int child; list >> child;) out.push_back(child);
  return out;
}

// This process and everything it started, as the system counts it.
long TreeRssKib(int pid) {
  long total = StatusKib(pid, "VmRSS:");
  for (int child : Children(pid)) total += TreeRssKib(child);
  return total;
}

void Idle(int milliseconds) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < milliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Times the handling of each resize event the window receives.
class TimingApplication : public QApplication {
 public:
  using QApplication::QApplication;
  QObject* watched = nullptr;
  std::vector<double> resizeUs;
  bool notify(QObject* receiver, QEvent* event) override {
    if (receiver != watched || event->type() != QEvent::Resize) return QApplication::notify(receiver, event);
    QElapsedTimer clock;
    clock.start();
    const bool result = QApplication::notify(receiver, event);
    resizeUs.push_back(static_cast<double>(clock.nsecsElapsed()) / 1000.0);
    return result;
  }
};

void Print(const char* name, double value, const char* unit) { std::printf("%-17s %.1f %s\n", name, value, unit); }

// The filing figures send nothing: no probe, no identity asked.
class SilentProbe : public ScanProbe {
 public:
  bool Ping(const char*, MacList&, int&) override { return false; }
  bool Arp(const char*, MacList&, int&) override { return false; }
};

// A range sweep's engine that sends nothing: 5,000 of the targets answer, in
// the shuffled order, rate a second, each a device of its own.
class PlayingProbe : public SilentProbe {
 public:
  explicit PlayingProbe(int rate) : rate_(rate) {}
  ~PlayingProbe() override {
    stop_ = true;
    if (player_.joinable()) player_.join();
  }
  std::string BeginRange(const RangePlan& plan, RangeSink& sink) override {
    if (player_.joinable()) return "one sweep at a time";
    player_ = std::thread([this, &sink, targets = plan.targets] {
      std::mt19937_64 shuffle(24);
      const std::vector<Ipv4Address> order = targets.Shuffled(shuffle);
      const std::size_t answering = std::min<std::size_t>(5000, order.size());
      const auto start = std::chrono::steady_clock::now();
      for (std::size_t i = 0; i < answering && !stop_; ++i) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(1000000LL * static_cast<long long>(i) / rate_));
        char mac[32];
        std::snprintf(mac, sizeof mac, "00:1B:21:%02X:%02X:%02X", static_cast<unsigned>((i >> 16) & 0xFF),
                      static_cast<unsigned>((i >> 8) & 0xFF), static_cast<unsigned>(i & 0xFF));
        sink.Answered(order[i], {mac});
        if (i % 50 == 0) sink.Asked(i * order.size() / answering);
      }
      sink.Asked(stop_ ? 0 : order.size());
      sink.Finished({}, 0, 0);
    });
    return {};
  }
  void StopRange() override { stop_ = true; }

 private:
  int rate_;
  std::atomic<bool> stop_{false};
  std::thread player_;
};

class SilentIdentity : public IdentityProbe {
 public:
  void BeginSweep(const DiscoveryPlan&, Events) override {}
  void Ask(const std::string&) override {}
  void SweepAnswered() override {}
  bool Busy() const override { return false; }
  void Abandon() override {}
};

std::int64_t ThreadCpuNs() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The longest time between two turns of a 2 ms timer: how long the event
// loop was held. On a computer busy with other work that includes the time
// the window's thread waited for a processor; the processor time the thread
// took in the same gap is the window's own share.
class GapMeter : public QObject {
 public:
  GapMeter() {
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
      const qint64 now = clock_.nsecsElapsed();
      const std::int64_t cpu = ThreadCpuNs();
      if (last_ >= 0) {
        largest_ = std::max(largest_, now - last_);
        busiest_ = std::max(busiest_, cpu - lastCpu_);
      }
      last_ = now;
      lastCpu_ = cpu;
    });
  }
  void Start() {
    clock_.start();
    last_ = -1;
    largest_ = busiest_ = 0;
    timer_.start(2);
  }
  double LargestMs() const { return static_cast<double>(largest_) / 1e6; }
  double BusiestMs() const { return static_cast<double>(busiest_) / 1e6; }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ = -1;
  qint64 largest_ = 0;
  std::int64_t lastCpu_ = 0;
  std::int64_t busiest_ = 0;
};

// Answers of a range sweep over 10.94.0.0/16 at rate a second, in shuffled
// order, each a device of its own: queued from a thread as the controller's
// range path brings them over, filed at once and shown once per burst.
void FilingFigures(MainWindow& window, int rate) {
  constexpr int kRows = 5000;
  SweepController& controller = window.Controller();
  auto* list = window.findChild<QTableView*>(QStringLiteral("LIST_DISPLAYQ"));
  list->sortByColumn(DeviceListModel::kDescription, Qt::AscendingOrder);
  window.findChild<QLineEdit*>(QStringLiteral("FILTER"))->setText(QStringLiteral("10.94"));
  controller.lists.StartSweep(false);
  // Answers are still to come, as during a sweep: the window redraws its
  // list at its sweep pace.
  controller.ThreadQ.push_back({});

  std::vector<std::uint32_t> hosts(65534);
  for (std::uint32_t i = 0; i < hosts.size(); ++i) hosts[i] = i + 1;
  std::mt19937_64 shuffle(24);
  std::shuffle(hosts.begin(), hosts.end(), shuffle);
  // A few makers' blocks, so that the Description column has something to sort.
  const char* blocks[] = {"00:1B:21", "0A:C5:D2", "00:0C:29", "3C:EF:8C", "AC:CC:8E", "00:40:8C"};

  bool showPosted = false;
  int filed = 0;
  QEventLoop loop;
  std::int64_t placeNs = 0;
  const auto show = [&] {
    showPosted = false;
    const std::int64_t before = ThreadCpuNs();
    const bool placed = controller.lists.Place();
    placeNs += ThreadCpuNs() - before;
    if (placed) window.DisplayChanged();
    if (filed == kRows) loop.quit();
  };
  GapMeter gaps;
  gaps.Start();
  QElapsedTimer took;
  took.start();
  std::atomic<bool> stop{false};
  std::thread answers([&] {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRows && !stop; ++i) {
      std::this_thread::sleep_until(start + std::chrono::microseconds(1000000LL * i / rate));
      const std::uint32_t host = hosts[static_cast<std::size_t>(i)];
      char address[32];
      char mac[32];
      std::snprintf(address, sizeof address, "10.94.%u.%u", host >> 8, host & 0xFF);
      std::snprintf(mac, sizeof mac, "%s:%02X:%02X:%02X", blocks[i % std::size(blocks)], (i >> 16) & 0xFF,
                    (i >> 8) & 0xFF, i & 0xFF);
      QMetaObject::invokeMethod(
          &window,
          [&, address = std::string(address), mac = std::string(mac)] {
            controller.lists.File(address, mac, false);
            ++filed;
            if (showPosted) return;
            showPosted = true;
            QTimer::singleShot(0, &window, show);
          },
          Qt::QueuedConnection);
    }
  });
  loop.exec();
  const double seconds = static_cast<double>(took.elapsed()) / 1000.0;
  answers.join();
  controller.ThreadQ.clear();
  window.SweepFinished();
  Idle(200);
  Print("filing_rows", static_cast<double>(list->model()->rowCount()), "rows shown");
  Print("filing_rate", rate, "answers/s");
  Print("filing_s", seconds, "s");
  Print("filing_gap_max_ms", gaps.LargestMs(), "ms");
  Print("filing_busy_max_ms", gaps.BusiestMs(), "ms");
  Print("filing_cpu_s", static_cast<double>(ThreadCpuNs()) / 1e9, "s");
  // Of which the lists putting answers in their places (the controller's part).
  Print("filing_place_s", static_cast<double>(placeNs) / 1e9, "s");
  // A click on another header sorts the 5,000 rows afresh.
  gaps.Start();
  list->sortByColumn(DeviceListModel::kAddress, Qt::AscendingOrder);
  Idle(300);
  Print("resort_gap_max_ms", gaps.LargestMs(), "ms");
  Print("resort_busy_max_ms", gaps.BusiestMs(), "ms");

  // The 5,000 as New Devices shows them (a compared list), sorted, opened and painted.
  QElapsedTimer opening;
  opening.start();
  {
    NewDevicesWindow fresh(DeviceLists::NewSince({}, controller.lists.DisplayQ), &window);
    fresh.show();
    QCoreApplication::processEvents();
    Print("newdevices_open_ms", static_cast<double>(opening.nsecsElapsed()) / 1e6, "ms");
  }
}

}  // namespace

// Start pressed on a /16 with the list sorted by Description and filtered;
// until the sweep's end.
void SweepFigures(MainWindow& window) {
  SweepController& controller = window.Controller();
  auto* list = window.findChild<QTableView*>(QStringLiteral("LIST_DISPLAYQ"));
  list->sortByColumn(DeviceListModel::kDescription, Qt::AscendingOrder);
  window.findChild<QLineEdit*>(QStringLiteral("FILTER"))->setText(QStringLiteral("10.94"));
  auto* field = window.findChild<QLineEdit*>(QStringLiteral("SADDRESS_INPUT"));
  field->setText(QStringLiteral("10.94.0.0/16"));
  window.findChild<QAbstractButton*>(QStringLiteral("BYSCANMETHOD:RADIO2"))->click();
  GapMeter gaps;
  gaps.Start();
  QElapsedTimer took;
  took.start();
  window.findChild<QAbstractButton*>(QStringLiteral("STARTBUTTON"))->click();
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (!controller.Sweeping() || took.elapsed() > 120000) loop.quit();
  });
  poll.start(20);
  loop.exec();
  const double seconds = static_cast<double>(took.elapsed()) / 1000.0;
  Idle(300);
  Print("sweep_rows", static_cast<double>(list->model()->rowCount()), "rows shown");
  Print("sweep_s", seconds, "s");
  Print("sweep_gap_max_ms", gaps.LargestMs(), "ms");
  Print("sweep_busy_max_ms", gaps.BusiestMs(), "ms");
  Print("sweep_cpu_s", static_cast<double>(ThreadCpuNs()) / 1e9, "s");
}

int main(int argc, char** argv) {
  const bool startupOnly = argc > 1 && std::strcmp(argv[1], "--startup-only") == 0;
  const bool filingOnly = argc > 1 && std::strcmp(argv[1], "--filing") == 0;
  const bool sweepOnly = argc > 1 && std::strcmp(argv[1], "--sweep") == 0;
  TimingApplication app(argc, argv);
  QtMessagePresenter presenter;
  MessageService::Install(&presenter);
  BYBROWSEREMULATION = 1;

  if (filingOnly || sweepOnly) {
    const int rate = argc > 2 ? std::clamp(std::atoi(argv[2]), 10, 100000) : 2500;
    PlayingProbe probe(rate);
    SilentIdentity identity;
    MainWindow::Options silent;
    silent.probe = &probe;
    silent.identity = &identity;
    silent.fillAdapters = [](kwIPcl& network) {
      AdapterEntry adapter;
      adapter.SZNAME = adapter.SZUID = "camera-vlan";
      adapter.SZIPADDRESS = "10.94.255.250";
      adapter.IPADDRESSQ = {adapter.SZIPADDRESS};
      adapter.PREFIXQ = {16};
      network.ADAPTERQ = {adapter};
      network.SelectAdapter(0);
    };
    MainWindow window(std::move(silent));
    window.show();
    Idle(500);
    if (sweepOnly) SweepFigures(window);
    else FilingFigures(window, rate);
    MessageService::Install(nullptr);
    return 0;
  }

  MainWindow::Options options;
  MainWindow window(std::move(options));
  QEventLoop shown;
  struct FirstPaint : QObject {
    QEventLoop* loop = nullptr;
    double at = 0;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint && at == 0) {
        at = SecondsSinceBoot();
        QTimer::singleShot(0, loop, &QEventLoop::quit);
      }
      return false;
    }
  } firstPaint;
  firstPaint.loop = &shown;
  window.installEventFilter(&firstPaint);
  window.show();
  shown.exec();
  window.removeEventFilter(&firstPaint);
  Print("startup_ms", (firstPaint.at - ProcessStart()) * 1000.0, "ms");
  if (startupOnly) return 0;

  Idle(1500);
  Print("rss_idle_kib", static_cast<double>(StatusKib(::getpid(), "VmRSS:")), "KiB");

  // The layout: real resizes of the visible window, then passes with nothing to move.
  app.watched = &window;
  const QSize opened = window.size();
  for (int i = 0; i < 40; ++i) {
    window.resize(opened + (i % 2 ? QSize(0, 0) : QSize(180, 120)));
    Idle(30);
  }
  app.watched = nullptr;
  if (!app.resizeUs.empty()) {
    std::sort(app.resizeUs.begin(), app.resizeUs.end());
    Print("resize_pass_us", app.resizeUs[app.resizeUs.size() / 2], "us");
  }
  constexpr int kStill = 2000;
  QElapsedTimer still;
  still.start();
  for (int i = 0; i < kStill; ++i) window.Layout().Resize();
  Print("layout_still_us", static_cast<double>(still.nsecsElapsed()) / 1000.0 / kStill, "us");

  if (!OnTheLabComputer()) {
    std::printf("rss_page_kib      skipped (not on the lab's computer)\n");
    return 0;
  }
  if (!BrowserPane::Allowed()) {
    std::printf("rss_page_kib      skipped (a privileged process never loads the web engine)\n");
    return 0;
  }
  // A device with a page, opened the way a person does: a double click on its row.
  SweepController& controller = window.Controller();
  const LabTopology::Device& web = LabSession::Topology().WebDevice();
  if (controller.lists.FileAnswer(web.ip, web.mac, false)) window.DisplayChanged();
  auto* list = window.findChild<QTableView*>(QStringLiteral("LIST_DISPLAYQ"));
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(0, 0)).center());
  QElapsedTimer wait;
  wait.start();
  while (window.Browser().View()->Title().toStdString() != web.webTitle && wait.elapsed() < 30000) Idle(50);
  std::printf("page_title        %s\n", window.Browser().View()->Title().toUtf8().constData());
  Idle(2000);
  Print("rss_page_kib", static_cast<double>(StatusKib(::getpid(), "VmRSS:")), "KiB");
  Print("rss_page_all_kib", static_cast<double>(TreeRssKib(::getpid())), "KiB");
  MessageService::Install(nullptr);
  return 0;
}
