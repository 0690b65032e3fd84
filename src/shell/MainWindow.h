#pragma once

#include <QElapsedTimer>
#include <QIcon>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/SweepParts.h"
#include "net/kwIPcl.h"
#include "scan/DeviceRow.h"
#include "scan/SweepView.h"
#include "shell/DeviceListActions.h"
#include "shell/LogoCarousel.h"
#include "shell/NativeWindowWatch.h"
#include "toolkit/kwTools.h"
#include "toolkit/widgets/kwControlcl.h"

class BrowserEmulation;
class BrowserPane;
class ClickRegion;
class DeviceListModel;
class DeviceListProxy;
class IdentityProbe;
class QButtonGroup;
class QDialog;
class ScanProbe;
class SweepController;
namespace Ui {
class MainWindow;
}

// The program's one top-level window: adapter and range choice, sweeps with
// their progress on the Start button (and a progress bar for a range beyond
// one /24), the coloured device list (sorted by any column, filtered), the
// browser pane beside it behind a bar that shares the width between the two,
// the logo strip, and the way to the other windows. The sweep itself is
// the SweepController's, made of the SweepParts; this window is its view. The
// list's right-click menus and files are DeviceListActions'.
class MainWindow : public QWidget, public SweepView {
  Q_OBJECT

 public:
  struct Options {
    std::string arguments;       // the program's arguments: "/Advanced" in any case opens Advanced Settings
    ScanProbe* probe = nullptr;  // nullptr: the real probes
    // What devices say about themselves; nullptr: asked on the network.
    IdentityProbe* identity = nullptr;
    // Fills the network object's adapter list; empty: every adapter of the
    // system, wireless ones included.
    std::function<void(kwIPcl&)> fillAdapters;
    // The carousel's logos; empty: the five product logos.
    std::vector<LogoCarousel::Source> logos;
    // Runs a modal window; empty: QDialog::exec. Tests record instead.
    std::function<void(QDialog&)> runDialog;
    // The browser-emulation setting, read again once the user has enabled it;
    // nullptr: the program's own.
    const BrowserEmulation* emulation = nullptr;
    // Root or CAP_NET_ADMIN; empty: kwTools::RunsPrivileged(). The pane itself
    // refuses in such a process whatever this says.
    std::function<bool()> privileged;
    // A free address of a device's /24 for the temporary address that reaches
    // it; empty: the sweep controller's proposal.
    std::function<std::string(const std::string& deviceAddress)> proposeFreeAddress;
    // The file a device list is saved to (save) or compared with; empty when
    // the person cancelled. Empty function: the file dialog.
    std::function<std::string(bool save)> chooseFile;
  };

  static std::vector<LogoCarousel::Source> ProductLogos();

  explicit MainWindow(Options options, QWidget* parent = nullptr);
  ~MainWindow() override;

  // SweepView: the controller's calls, on this window's thread.
  void SetStartButton(const std::string& text, StartIcon icon) override;
  void SetStartEnabled(bool enabled) override;
  void SetShowAllLabel(const std::string& text) override;
  void SetBusyCursor(bool busy) override;
  void SetTimer(bool on) override;
  void ResetBrowserPane() override;
  void DisplayChanged() override;
  void OpenNewDevices() override;
  void IdentityChanged() override;
  void SetProgress(const Progress& progress) override;
  void SweepFinished() override;

  // The timer's work: the logo carousel.
  void TimerTick();
  bool TimerRunning() const { return timer_.isActive(); }
  int TimerInterval() const { return timer_.interval(); }
  bool BrowserShowing() const;

  SweepController& Controller() { return *controller_; }
  kwIPcl& Network() { return network_; }
  kwControlcl& Layout() { return layout_; }
  const LogoCarousel& Carousel() const { return *carousel_; }
  const BrowserPane& Browser() const { return *browser_; }
  // The device behind a row of the list as it is shown (sorted and filtered).
  const DeviceRow* ShownRow(int row) const;
  // The text a progress bar shows for a range sweep: "37%, 1:24 left".
  static std::string ProgressText(const Progress& progress);

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  // Construction, in this order.
  DeviceListActions::Window ListWindow();
  void BuildControls();
  void Dress();
  void LoadAdapters();
  void PlaceSlider();
  void RegisterLayout();
  void Connect();

  void Opened();
  void PostCloseRequest();
  void NativeWindowGone();

  // The adapter and the range a sweep covers.
  void AdapterChosen(int position);
  void AddressChosen(const std::string& address);
  void ShowAddresses();
  void ShowRange();
  void StartAddressAccepted();
  void CountChanged(int count);
  // A range in the start field: the count does not apply, the rate does.
  void ShowRangeForm();

  // The list's and the pane's share of the window's width: the bar between
  // them moves the boundary; a window that grows widens both in that share.
  void RecordSplit();
  void SplitTo(int listWidth);
  void SplitDragged(int x);

  // The other windows.
  void RunDialog(QDialog& dialog);
  void OpenAdvancedSettings(bool examineRestart, const std::string& proposedAddress = {});
  void OpenHelp(const std::string& pictureName);

  // The device list and the browser pane; the list's menus are listActions_'.
  const DeviceRow* RowAt(const QPoint& viewportPosition) const;
  void ShowPage(const DeviceRow& row);
  // The list takes what the lists hold: at once, or during a sweep at most
  // every kRedrawMs (thousands of answers would otherwise each cost a pass
  // over the rows and a repaint).
  void RedrawList();
  void RedrawNow();
  void AskEnableEmulation();

  // The click regions and the logo strip.
  void RegionReleased(ClickRegion* region);
  void ToggleShowAll();
  void OpenWebAddress(const std::string& url);

  Options options_;
  kwTools tools_;
  std::unique_ptr<Ui::MainWindow> ui_;
  SweepParts parts_;  // before the controller, which uses them
  std::unique_ptr<SweepController> controller_;
  kwIPcl network_;
  std::unique_ptr<DeviceListActions> listActions_;
  kwControlcl layout_;
  std::unique_ptr<LogoCarousel> carousel_;
  std::unique_ptr<BrowserPane> browser_;
  DeviceListModel* model_ = nullptr;
  DeviceListProxy* proxy_ = nullptr;
  // The split as designed: the list's width, the pane's left edge and the
  // bar's, and the list's share of the room the two have.
  int designListWidth_ = 0;
  int designPaneX_ = 0;
  int designBarX_ = 0;
  int designPaneWidth_ = 0;
  double listShare_ = 0;
  int splitShift_ = 0;  // how far the list's right edge is right of where it was designed
  QButtonGroup* scanMethod_ = nullptr;
  QTimer timer_;
  QTimer redraw_;  // a redraw owed during a sweep
  QElapsedTimer lastRedraw_;
  // The Start button's icons, made once: each new QIcon painted stays in Qt's
  // pixmap cache, and the button changes at every answer of a sweep.
  const QIcon playIcon_;
  const QIcon infoIcon_;
  // Made last and destroyed first: it calls back into everything above.
  NativeWindowWatch nativeWatch_;
  bool opened_ = false;
  bool busy_ = false;
};
