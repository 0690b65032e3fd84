#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "discovery/IdentityProbe.h"
#include "net/AdapterEntry.h"
#include "scan/ScanProbe.h"
#include "shell/MainWindow.h"
#include "support/RecordingMessagePresenter.h"
#include "support/RecordingShellLauncher.h"

class QAction;
class QDialog;
class QLineEdit;
class QMenu;
class QTableView;
class QVariant;
class QWidget;

// Widget tests never press Start, so no probe may ever be asked.
class RefusingProbe : public ScanProbe {
 public:
  bool Ping(const char* target, MacList& macs, int& error) override;
  bool Arp(const char* target, MacList& macs, int& error) override;
  // Names the adapter it was asked about, so a test sees which one that was.
  std::string Describe(const std::string& adapter) const override;
};

// Sends nothing: records what the controller asks and lets a test play the
// answers through the callbacks it was given.
class FakeIdentityProbe : public IdentityProbe {
 public:
  void BeginSweep(const DiscoveryPlan& plan, Events events) override;
  void Ask(const std::string& address) override { asked.push_back(address); }
  void SweepAnswered() override {}
  bool Busy() const override { return false; }
  void Abandon() override;

  int sweeps = 0;
  DiscoveryPlan plan;  // the last sweep's
  std::vector<std::string> asked;
  Sighted found;
  Learnt learnt;  // empty until a sweep began
  Done done;
};

// A main window on made-up adapters, with every message box, started program
// and modal window recorded instead of shown.
class WindowHarness {
 public:
  static std::vector<AdapterEntry> TwoAdapters();
  // Each address on a /24; the system name is the name unless given.
  static AdapterEntry Adapter(const std::string& name, std::vector<std::string> addresses,
                              const std::string& systemName = {});

  // options.probe: the probe a test brings (one that plays a range sweep); else one that refuses.
  explicit WindowHarness(std::vector<AdapterEntry> adapters = TwoAdapters(), MainWindow::Options options = {});
  ~WindowHarness();

  MainWindow& Window() { return *window_; }
  template <typename T = QWidget>
  T* Control(const char* name) const {
    return window_->findChild<T*>(QString::fromLatin1(name));
  }
  // Shows the window and waits until it can be drawn and takes input.
  void Show();
  // Files answers as if workers had reported them (no network involved);
  // sharing: how many devices answered at the address in that sweep.
  void AddDevice(const std::string& address, const std::string& mac, int sharing = 1);
  // Begins a sweep in which no worker can start, so nothing is probed: the
  // lists are emptied and the identity probe is handed its callbacks, as at
  // every sweep. The thread failure's message is not kept.
  void BeginSweepWithoutWorkers();
  QTableView* List() const;

  RecordingMessagePresenter messages;
  RecordingShellLauncher shell;
  std::vector<std::string> dialogs;  // class names of the modal windows opened
  // What the person does inside a modal window, by its class name.
  std::function<void(const std::string&)> inDialog;
  // The same, with the window itself (after inDialog).
  std::function<void(QDialog&)> inWindow;
  // Unless the options bring their own.
  FakeIdentityProbe identity;

 private:
  RefusingProbe probe_;
  std::unique_ptr<MainWindow> window_;
};

struct OfferedItem {
  std::string text;  // empty for a separator
  bool enabled = true;
};

// Stands in for the person at a popup menu: notes what was offered, then picks
// the item with the given text (or nothing).
class MenuPerson {
 public:
  MenuPerson();
  ~MenuPerson();
  MenuPerson(const MenuPerson&) = delete;
  MenuPerson& operator=(const MenuPerson&) = delete;

  std::vector<std::string> Texts() const;

  std::string choice;
  std::vector<OfferedItem> offered;
  int shown = 0;

 private:
  std::function<QAction*(QMenu&)> previous_;
};

// A right click on a row of the device list, or on the list below its rows.
void RightClick(WindowHarness& harness, int row);
void RightClickBesideTheRows(WindowHarness& harness);

// Text typed into a field over what it held, then Return, as a person would.
void Type(QLineEdit* field, const QString& text);

// A tooltip as the person reads it (tooltips of device data are rich text
// that shows the data as written).
std::string ShownText(const QVariant& tooltip);

// Lets queued events (posted closes, timers at 0, window-system events) run.
void Settle();

// Runs the application's event loop until something ends it, or for ten
// seconds; what QApplication::exec returned, kStillRunning after the ten seconds.
constexpr int kStillRunning = 2;
int RunUntilEnded();
