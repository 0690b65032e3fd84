#include "WindowHarness.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QTableView>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <cerrno>

#include "scan/SweepController.h"
#include "toolkit/widgets/PopupMenucl.h"

// ADD_FAILURE marks the test failed without stopping it; false is returned as for a target that
// did not answer.
bool RefusingProbe::Ping(const char* target, MacList&, int&) {
  ADD_FAILURE() << "a widget test probed " << target;
  return false;
}

bool RefusingProbe::Arp(const char* target, MacList&, int&) {
  ADD_FAILURE() << "a widget test probed " << target;
  return false;
}

// Echoes the adapter name back, so a test can check which adapter the window asked about.
std::string RefusingProbe::Describe(const std::string& adapter) const {
  return "ARP questions: none from this test probe on " + adapter;
}

// asked is cleared so it holds only this sweep's questions; the callbacks are kept so a test can
// play answers through them later.
void FakeIdentityProbe::BeginSweep(const DiscoveryPlan& began, Events events) {
  ++sweeps;
  plan = began;
  asked.clear();
  learnt = std::move(events.learnt);
  done = std::move(events.done);
  found = std::move(events.found);
}

// Drops the callbacks, so after the controller abandons a sweep the test has nothing left to play,
// as before the first sweep.
void FakeIdentityProbe::Abandon() {
  learnt = nullptr;
  done = nullptr;
  found = nullptr;
}

AdapterEntry WindowHarness::Adapter(const std::string& name, std::vector<std::string> addresses,
                                    const std::string& systemName) {
  AdapterEntry entry;
  entry.SZNAME = name;
  entry.SZUID = systemName.empty() ? name : systemName;
  entry.SZIPADDRESS = addresses.empty() ? std::string() : addresses.front();
  entry.PREFIXQ.assign(addresses.size(), 24);
  entry.IPADDRESSQ = std::move(addresses);
  return entry;
}

// Three entries; the last has no address.
std::vector<AdapterEntry> WindowHarness::TwoAdapters() {
  return {Adapter("Office LAN", {"192.168.1.20", "10.0.0.7"}, "eth0"), Adapter("Camera switch", {"172.16.5.9"}, "eth1"),
          Adapter("Unplugged", {}, "eth2")};
}

WindowHarness::WindowHarness(std::vector<AdapterEntry> adapters, MainWindow::Options options) {
  // The defaults point at this harness's own members, which stay alive as long as the window does.
  if (!options.probe) options.probe = &probe_;
  if (!options.identity) options.identity = &identity;
  // The lambda owns its copy of the adapters; the first is selected only when there is one.
  options.fillAdapters = [adapters = std::move(adapters)](kwIPcl& network) {
    network.ADAPTERQ = adapters;
    if (!adapters.empty()) network.SelectAdapter(0);
  };
  // The dialog is never executed here: its class name is recorded first, then inDialog and
  // inWindow run in that order, and whatever they do to it is its whole run.
  options.runDialog = [this](QDialog& dialog) {
    dialogs.emplace_back(dialog.metaObject()->className());
    if (inDialog) inDialog(dialogs.back());
    if (inWindow) inWindow(dialog);
  };
  window_ = std::make_unique<MainWindow>(std::move(options));
}

// Destroys the window first, while the probes and recorders it was handed pointers to still exist.
WindowHarness::~WindowHarness() { window_.reset(); }

// On a failed wait the assertion returns early and Settle is skipped; otherwise Settle runs the
// events that showing posted.
void WindowHarness::Show() {
  window_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  Settle();
}

// The sharing count is set on every matching found row before the display list is rebuilt, so the
// rebuilt rows and the window both carry it.
void WindowHarness::AddDevice(const std::string& address, const std::string& mac, int sharing) {
  DeviceLists& lists = window_->Controller().lists;
  lists.FileAnswer(address, mac, false);
  for (DeviceRow& row : lists.FoundDeviceQ) {
    if (row.SIPADDRESS == address && row.SMAC == mac) row.sharing = sharing;
  }
  lists.RebuildDisplayQ();
  window_->DisplayChanged();
}

// Every worker start returns EAGAIN, so no sweep thread runs; Start reports that once, and the
// report is removed so a test's message count starts from its own.
void WindowHarness::BeginSweepWithoutWorkers() {
  SweepController& controller = window_->Controller();
  controller.SetThreadStarter([](const std::function<void()>&) { return EAGAIN; });
  const std::size_t before = messages.shown.size();
  controller.Start();
  ASSERT_EQ(controller.LastSweep().started, 0);
  ASSERT_EQ(messages.shown.size(), before + 1);  // the thread that could not start
  messages.shown.pop_back();
}

QTableView* WindowHarness::List() const { return Control<QTableView>("LIST_DISPLAYQ"); }

// The previous presenter is kept so the destructor can put it back, which is why copies are
// forbidden. Each item is recorded, a separator as empty text; the last enabled-or-not item whose
// text equals choice is returned, and nullptr, as for a dismissed menu, when none matches.
MenuPerson::MenuPerson() {
  previous_ = PopupMenucl::SetPresenter([this](QMenu& menu) -> QAction* {
    offered.clear();
    QAction* chosen = nullptr;
    for (QAction* action : menu.actions()) {
      offered.push_back({action->isSeparator() ? std::string() : action->text().toStdString(), action->isEnabled()});
      if (!action->isSeparator() && action->text().toStdString() == choice) chosen = action;
    }
    ++shown;
    return chosen;
  });
}

MenuPerson::~MenuPerson() { PopupMenucl::SetPresenter(previous_); }

std::vector<std::string> MenuPerson::Texts() const {
  std::vector<std::string> texts;
  for (const OfferedItem& item : offered) texts.push_back(item.text);
  return texts;
}

namespace {
// Sends the event straight to the viewport, so the menu code runs before this returns.
void ContextMenuAt(WindowHarness& harness, const QPoint& at) {
  QWidget* viewport = harness.List()->viewport();
  QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
  QCoreApplication::sendEvent(viewport, &event);
}
}  // namespace

// The centre of the row's first-column cell.
void RightClick(WindowHarness& harness, int row) {
  QTableView* list = harness.List();
  ContextMenuAt(harness, list->visualRect(list->model()->index(row, 0)).center());
}

// Two pixels above the viewport's bottom edge, which lies below the rows as long as they do not
// fill the view.
void RightClickBesideTheRows(WindowHarness& harness) {
  QWidget* viewport = harness.List()->viewport();
  ContextMenuAt(harness, QPoint(viewport->width() / 2, viewport->height() - 2));
}

// selectAll makes the typed text replace what the field held; Return makes the field act on it.
void Type(QLineEdit* field, const QString& text) {
  field->setFocus();
  field->selectAll();
  QTest::keyClicks(field, text);
  QTest::keyClick(field, Qt::Key_Return);
}

// Parses the tooltip as HTML and returns the plain text, so an entity such as &lt; reads back as
// <.
std::string ShownText(const QVariant& tooltip) {
  QTextDocument document;
  document.setHtml(tooltip.toString());
  return document.toPlainText().toStdString();
}

// Three rounds, so events posted by handlers in one round still run in the next.
void Settle() {
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
}

// After 10000 ms the loop is ended with kStillRunning; otherwise exec returns the code of whoever
// ended it. The timer is local and stops when this returns.
int RunUntilEnded() {
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, [] { QCoreApplication::exit(kStillRunning); });
  deadline.start(10000);
  return QApplication::exec();
}
