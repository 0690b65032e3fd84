#include "shell/MainWindow.h"

#include <arpa/inet.h>

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QProgressBar>
#include <QSignalBlocker>
#include <QTableView>
#include <algorithm>
#include <cmath>
#include <optional>

#include "base/Ipv4Address.h"
#include "base/Ipv4RangeList.h"
#include "link/FramePacer.h"
#include "link/LinkAdapter.h"
#include "scan/ScanProbe.h"
#include "scan/SweepController.h"
#include "shell/BrowserEmulation.h"
#include "shell/BrowserPane.h"
#include "shell/DeviceListActions.h"
#include "shell/MakerSites.h"
#include "shell/SplitBar.h"
#include "shell/StartupSequence.h"
#include "toolkit/MessageService.h"
#include "toolkit/ProcessFlags.h"
#include "toolkit/kwResource.h"
#include "toolkit/widgets/ClickRegion.h"
#include "toolkit/widgets/DialogUnits.h"
#include "ui_MainWindow.h"
#include "windows/AboutWindow.h"
#include "windows/AdvancedSettingsWindow.h"
#include "windows/DeviceListModel.h"
#include "windows/DeviceListProxy.h"
#include "windows/HelpPictureWindow.h"
#include "windows/RemoveAddressesWindow.h"

namespace {

constexpr const char* kProduct = "Vantrel";
constexpr int kTimerMs = 10000;
constexpr int kRedrawMs = 100;
constexpr unsigned long kHighlight = 0xEBFFFF;  // red 255, green 255, blue 235
constexpr int kSliderWidth = 26;
constexpr int kSliderHeight = 16;
constexpr int kShowAllGap = 8;  // between the "Show All" text and the slider
// The list's columns: width in dialog units, and the widest text each must
// show whole whatever the font (IP address, MAC address, description). The
// Device column takes the rest of the list's width.
constexpr int kColumnUnits[] = {60, 65, 80};
constexpr const char* kWidestCell[] = {"192.168.100.254", "DD:DD:DD:DD:DD:DD", ""};

constexpr const char* kEmulationOffText =
    "The embedded browser is disabled, please use right-click to launch an external browser instead";
constexpr const char* kEnableEmulationText =
    "Enabling the embedded browser is a single-time task requiring a restart with admin rights, do you "
    "want to enable it now?";

constexpr const char* kPrivilegedPaneText =
    "Device pages are not shown inside Vantrel's window while it runs with administrator rights (as root): the "
    "web engine would have to run without its sandbox.||Please use right-click to launch an external browser "
    "instead, or start Vantrel as an ordinary user.";
constexpr const char* kEngineMissingText =
    "The embedded browser could not be started, please use right-click to launch an external browser instead";
constexpr const char* kNotEnabledText =
    "The embedded browser was not enabled: administrator rights were not granted, or pkexec could not be "
    "started.";

constexpr const char* kProposedMask = "255.255.255.0";

constexpr const char* kStartFieldTip =
    "A start address (the count says how many addresses from it, up to the end of its /24), or a range: "
    "10.94.0.0/16, 10.94.0.1-10.94.3.254, or a comma list of them (up to 65536 addresses). A range is swept "
    "whole and the count does not apply.";
constexpr const char* kCountTip =
    "How many addresses to sweep from the start address, up to the end of its /24. A range in the start field is "
    "swept whole: the count does not apply to it.";
// The pane never gets narrower than this share of its designed width.
constexpr double kLeastPaneShare = 0.5;

QString Text(const std::string& text) { return QString::fromStdString(text); }

bool Privileged(const MainWindow::Options& options) {
  return options.privileged ? options.privileged() : kwTools::RunsPrivileged();
}

// The widest text the sweep can put on the "Show All" label: three digits at
// most (a sweep covers 254 addresses), each the widest digit of the font.
int WidestShowAllText(const QFontMetrics& metrics) {
  int widest = metrics.horizontalAdvance(QStringLiteral("Show All Devices"));
  for (QChar digit = u'0'; digit <= u'9'; digit = QChar(digit.unicode() + 1)) {
    const QString text = QStringLiteral("Show All %1 Devices").arg(QString(3, digit));
    widest = std::max(widest, metrics.horizontalAdvance(text));
  }
  return widest;
}

QIcon Icon(const char* name) { return QIcon(QStringLiteral(":/IMAGE/icons/%1.png").arg(QLatin1String(name))); }

QPixmap Picture(const std::string& resourceName) {
  kwResource resources;
  QPixmap picture;
  if (resources.LoadImage(resourceName) != 0) {
    picture.loadFromData(QByteArray::fromStdString(resources.RESOURCEINFO.SDATA));
  }
  return picture;
}

}  // namespace

std::vector<LogoCarousel::Source> MainWindow::ProductLogos() {
  return {{"logos\\norvex_png", MakerSites::kNorvex},
          {"logos\\quellon_png", MakerSites::kQuellon},
          {"logos\\lumarc_png", MakerSites::kLumarc},
          {"logos\\drizmo_png", MakerSites::kDrizmo},
          {"logos\\hushden_png", MakerSites::kHushden}};
}

MainWindow::MainWindow(Options options, QWidget* parent)
    : QWidget(parent),
      options_(std::move(options)),
      ui_(std::make_unique<Ui::MainWindow>()),
      parts_({.probe = options_.probe, .identity = options_.identity}),
      controller_(std::make_unique<SweepController>(*this, parts_.Probe(), parts_.VendorRows())),
      playIcon_(Icon("action_play")),
      infoIcon_(Icon("info")),
      nativeWatch_(*this, [this] { NativeWindowGone(); }) {
  controller_->SetIdentityProbe(parts_.Identity());
  // The adapter as the list shows it, temporary addresses included: which
  // network a discovery run sweeps, and which rows lie off it.
  controller_->SetAdapterFinder([this](const std::string& name) -> std::optional<LinkAdapter> {
    const AdapterEntry* entry = network_.CurrentAdapter();
    if (!entry || entry->SZUID != name) return std::nullopt;
    LinkAdapter adapter;
    adapter.name = entry->SZUID;
    adapter.index = static_cast<int>(entry->DWIFINDEX);
    adapter.up = adapter.carrier = true;
    for (std::size_t i = 0; i < entry->IPADDRESSQ.size(); ++i) {
      const std::optional<Ipv4Address> own = Ipv4Address::Parse(entry->IPADDRESSQ[i]);
      if (own) adapter.networks.push_back({*own, i < entry->PREFIXQ.size() ? entry->PREFIXQ[i] : 24});
    }
    return adapter;
  });
  listActions_ = std::make_unique<DeviceListActions>(*this, controller_->lists, ListWindow());
  BuildControls();
  carousel_->Load(options_.logos.empty() ? ProductLogos() : options_.logos);
  controller_->lists.BYSHOWALL = 1;
  LoadAdapters();
  Dress();
  PlaceSlider();
  RegisterLayout();
  carousel_->Assign();
  Connect();
}

MainWindow::~MainWindow() {
  // A window destroyed without being closed sends nothing more either.
  controller_->StopSweep();
  // The controls outlive this body: a focus change while they are torn down
  // (the start field's "editing finished") must not call back into a window
  // that is no longer one.
  for (QObject* child : findChildren<QObject*>()) child->disconnect(this);
  // The list must stop reading DisplayQ before the controller that owns it goes.
  ui_->LIST_DISPLAYQ->setModel(nullptr);
  delete proxy_;
  delete model_;
  if (busy_) QApplication::restoreOverrideCursor();
}

// What the list's menus may do to this window.
DeviceListActions::Window MainWindow::ListWindow() {
  DeviceListActions::Window window;
  window.chosenAdapter = [this]() -> const AdapterEntry* { return network_.CurrentAdapter(); };
  window.chooseFile = options_.chooseFile;
  window.runDialog = [this](QDialog& dialog) { RunDialog(dialog); };
  window.proposeFreeAddress = options_.proposeFreeAddress;
  if (!window.proposeFreeAddress) {
    window.proposeFreeAddress = [this](const std::string& device) { return controller_->ProposeFreeAddress(device); };
  }
  window.enableEmulation = [this] { AskEnableEmulation(); };
  window.addAddress = [this](const std::string& address) { OpenAdvancedSettings(true, address); };
  return window;
}

void MainWindow::BuildControls() {
  ui_->setupUi(this);
  DialogUnits::Apply(this);
  // uic wants C++ names; the rest of the program knows the option buttons by these.
  ui_->BYSCANMETHOD_RADIO1->setObjectName(QStringLiteral("BYSCANMETHOD:RADIO1"));
  ui_->BYSCANMETHOD_RADIO2->setObjectName(QStringLiteral("BYSCANMETHOD:RADIO2"));
  ui_->BYSCANMETHOD_RADIO3->setObjectName(QStringLiteral("BYSCANMETHOD:RADIO3"));
  scanMethod_ = new QButtonGroup(this);
  scanMethod_->addButton(ui_->BYSCANMETHOD_RADIO1, 1);
  scanMethod_->addButton(ui_->BYSCANMETHOD_RADIO2, 2);
  scanMethod_->addButton(ui_->BYSCANMETHOD_RADIO3, 3);

  QTableView* list = ui_->LIST_DISPLAYQ;
  model_ = new DeviceListModel(controller_->lists.DisplayQ, this);
  proxy_ = new DeviceListProxy(*model_, this);
  list->setModel(proxy_);
  list->verticalHeader()->hide();
  list->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  list->verticalHeader()->setDefaultSectionSize(list->fontMetrics().height() + 4);
  QHeaderView* header = list->horizontalHeader();
  header->setSectionResizeMode(QHeaderView::Interactive);
  header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  const int padding = list->fontMetrics().horizontalAdvance(QLatin1Char('M'));
  for (int column = 0; column < static_cast<int>(std::size(kColumnUnits)); ++column) {
    const int widest = list->fontMetrics().horizontalAdvance(QLatin1String(kWidestCell[column])) + padding;
    header->resizeSection(column, std::max(DialogUnits::X(kColumnUnits[column]), widest));
  }
  // The stretched column never shrinks below the size it had before: from
  // nothing, it ends at the list's edge however little room the others leave.
  header->resizeSection(DeviceListModel::kDevice, header->minimumSectionSize());
  header->setStretchLastSection(true);
  // Address order until a header is clicked.
  header->setSortIndicator(DeviceListModel::kAddress, Qt::AscendingOrder);
  list->setSortingEnabled(true);
  list->viewport()->installEventFilter(this);

  ui_->SADDRESS_INPUT->setMaxLength(static_cast<int>(Ipv4RangeList::kMaxTextBytes));
  ui_->SADDRESS_INPUT->setToolTip(QString::fromLatin1(kStartFieldTip));
  ui_->DWADDRESSES->setToolTip(QString::fromLatin1(kCountTip));
  ui_->RATE->setRange(FramePacer::kMinRate, FramePacer::kMaxRate);
  ui_->RATE->setValue(controller_->state.RATE);
  ui_->SWEEPPROGRESS->setRange(0, 1000);

  carousel_ = std::make_unique<LogoCarousel>(
      std::array<QLabel*, LogoCarousel::kPlaces>{ui_->IMAGE_1, ui_->IMAGE_2, ui_->IMAGE_3, ui_->IMAGE_4, ui_->IMAGE_5},
      std::array<ClickRegion*, LogoCarousel::kPlaces>{ui_->REGION_1, ui_->REGION_2, ui_->REGION_3, ui_->REGION_4,
                                                      ui_->REGION_5});
  browser_ = std::make_unique<BrowserPane>(ui_->IE);
  // The installer's End key lands here, at the end of the start address.
  ui_->SADDRESS_INPUT->setFocus();
}

void MainWindow::Dress() {
  setWindowTitle(Text(tools_.JoinDetail(kProduct, tools_.GetFileVersion(kwTools::ProgramPath()))));
  setWindowIcon(QIcon(QStringLiteral(":/IMAGE/Application.png")));
  SetTimer(true);
  const QList<QWidget*> highlighted = {ui_->SADAPTER_NAME, ui_->SADAPTER_ADDRESS, ui_->LIST_DISPLAYQ};
  for (QWidget* control : highlighted) tools_.SetControlColour(control, kHighlight, true);

  SetStartButton("Start Scan", StartIcon::Play);
  ui_->ABOUTBUTTON->setIcon(infoIcon_);
  ui_->ADVANCEDBUTTON->setIcon(Icon("settings"));
  ui_->SENDORABUTTON->setIcon(Icon("Sendora"));
  ui_->LUMARCBUTTON->setIcon(Icon("Lumarc"));
  ui_->IMAGE_BYSHOWALL->setPixmap(Picture("Slider-On.png"));
  ui_->IMAGE_SENDORA->setPixmap(Picture("Logos\\Sendora.png"));
  ui_->IMAGE_QUARNEL->setPixmap(Picture("Logos\\Quarnel.png"));
  ui_->IMAGE_CAMVORA->setPixmap(Picture("Logos\\Camvora.png"));
  ui_->MAINIMAGE->setPixmap(Picture("Vantrel-Main.png"));
}

void MainWindow::LoadAdapters() {
  if (options_.fillAdapters) options_.fillAdapters(network_);
  else network_.GetAdapters(1);
  // Addresses added in this run are offered for removal when the window closes.
  RemoveAddressesWindow::Install(network_);
  const AdapterEntry* adapter = network_.CurrentAdapter();
  controller_->state.SADAPTER_NAME = adapter ? adapter->SZNAME : std::string();
  controller_->state.SADAPTER_INTERFACE = adapter ? adapter->SZUID : std::string();
  controller_->DeriveFromAdapterAddress(adapter ? adapter->SZIPADDRESS : std::string());
  ShowRange();

  for (const AdapterEntry& entry : network_.ADAPTERQ) ui_->SADAPTER_NAME->addItem(Text(entry.SZNAME));
  ShowAddresses();
}

void MainWindow::PlaceSlider() {
  const QRect list = ui_->LIST_DISPLAYQ->geometry();
  const QRect slider(list.x() + list.width() - kSliderWidth, list.y() + list.height() + 5, kSliderWidth, kSliderHeight);
  ui_->IMAGE_BYSHOWALL->setGeometry(slider);
  ui_->REGION_BYSHOWALL->setGeometry(slider);
  // The sweep writes "Show All NN Devices" here; the widest count it can
  // write must fit whole, so the label is never narrower than that text. Its
  // right edge stays by the slider and the text ends there.
  QLabel* label = ui_->SHOWDEVICES;
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  const QMargins margins = label->contentsMargins();
  const int width = std::max(
      label->width(), WidestShowAllText(label->fontMetrics()) + margins.left() + margins.right() + 2 * label->margin());
  label->setGeometry(slider.x() - width - kShowAllGap, label->y(), width, label->height());
}

void MainWindow::RegisterLayout() {
  layout_.Controls_Save(this);
  auto feq = [this](const QWidget* control) { return layout_.Feq(control); };
  const int list = feq(ui_->LIST_DISPLAYQ);
  layout_.SetStrategy(list, list, 0, 1, 0, 0, 0);
  layout_.SetStrategy(feq(ui_->IE), feq(ui_->MAINIMAGE), 1, 1, 0, 0, 0);
  layout_.SetStrategy(feq(ui_->PROMPT_CAUTION), feq(ui_->REGION_BYSHOWALL), 0, 0, 0, 1, 0);
  const int row = kwControlcl::ListRowHeight(ui_->LIST_DISPLAYQ);
  const int body = ui_->LIST_DISPLAYQ->height() - kwControlcl::ListChromeHeight(ui_->LIST_DISPLAYQ);
  const int rows = row > 0 ? body / row : 0;
  layout_.SetWholeRows(list, static_cast<unsigned char>(std::clamp(rows, 1, 255)));
  RecordSplit();
}

void MainWindow::RecordSplit() {
  designListWidth_ = ui_->LIST_DISPLAYQ->width();
  designPaneX_ = ui_->IE->x();
  designPaneWidth_ = ui_->IE->width();
  designBarX_ = ui_->SPLITBAR->x();
  listShare_ = static_cast<double>(designListWidth_) / (designListWidth_ + designPaneWidth_);
  const int bar = layout_.Feq(ui_->SPLITBAR);
  layout_.SetStrategy(bar, bar, 0, 1, 0, 0, 0);
}

// listWidth < 0: the list's share of the room at the window's width. The list
// is never narrower than designed (its columns), the pane never narrower than
// kLeastPaneShare of its design. The layout's records are moved so that it
// puts the controls there at this and every later resize.
void MainWindow::SplitTo(int listWidth) {
  if (designListWidth_ == 0) return;  // before the layout was recorded
  const int room = designListWidth_ + designPaneWidth_ + std::max(0, width() - layout_.DWWINDOWW1);
  if (listWidth < 0) listWidth = static_cast<int>(std::lround(listShare_ * room));
  const int widest = std::max(designListWidth_, room - static_cast<int>(designPaneWidth_ * kLeastPaneShare));
  listWidth = std::clamp(listWidth, designListWidth_, widest);
  const int shift = listWidth - designListWidth_;
  const int moved = shift - splitShift_;
  splitShift_ = shift;
  for (kwControlcl::Entry& entry : layout_.CONTROLPOSITIONQ) {
    const QWidget* control = entry.control;
    if (control == ui_->LIST_DISPLAYQ) {
      entry.W = listWidth;
    } else if (control == ui_->IE || control == ui_->MAINIMAGE_BACKGROUND || control == ui_->MAINIMAGE) {
      entry.X = designPaneX_ + shift;
      entry.W = std::max(1, designPaneWidth_ - shift);
    } else if (control == ui_->SPLITBAR) {
      entry.X = designBarX_ + shift;
    } else if (control == ui_->SHOWDEVICES || control == ui_->IMAGE_BYSHOWALL || control == ui_->REGION_BYSHOWALL) {
      entry.X += moved;  // under the list's right edge
    } else if (control == ui_->SWEEPPROGRESS) {
      entry.W += moved;  // ends where the list ends
    }
  }
}

void MainWindow::SplitDragged(int x) {
  const int designMiddle = designBarX_ + ui_->SPLITBAR->width() / 2;
  SplitTo(designListWidth_ + x - designMiddle);
  const int room = designListWidth_ + designPaneWidth_ + std::max(0, width() - layout_.DWWINDOWW1);
  listShare_ = static_cast<double>(designListWidth_ + splitShift_) / room;
  layout_.Resize();
}

void MainWindow::Connect() {
  connect(ui_->SADAPTER_NAME, &QComboBox::activated, this, &MainWindow::AdapterChosen);
  connect(ui_->SADAPTER_ADDRESS, &QComboBox::activated, this,
          [this](int position) { AddressChosen(ui_->SADAPTER_ADDRESS->itemText(position).toStdString()); });
  connect(ui_->SADDRESS_INPUT, &QLineEdit::textChanged, this, [this](const QString& text) {
    controller_->state.SADDRESS_INPUT = text.toStdString();
    ShowRangeForm();
  });
  connect(ui_->SADDRESS_INPUT, &QLineEdit::editingFinished, this, &MainWindow::StartAddressAccepted);
  connect(ui_->DWADDRESSES, &QSpinBox::valueChanged, this, &MainWindow::CountChanged);
  connect(ui_->RATE, &QSpinBox::valueChanged, this, [this](int rate) { controller_->state.RATE = rate; });
  connect(ui_->FILTER, &QLineEdit::textChanged, this,
          [this](const QString& text) { proxy_->SetFilter(text.toStdString()); });
  connect(ui_->SPLITBAR, &SplitBar::dragged, this, &MainWindow::SplitDragged);
  connect(scanMethod_, &QButtonGroup::idClicked, this,
          [this](int method) { controller_->state.BYSCANMETHOD = static_cast<unsigned char>(method); });
  connect(ui_->BYFINDNEWDEVICES, &QCheckBox::toggled, this,
          [this](bool on) { controller_->state.BYFINDNEWDEVICES = on ? 1 : 0; });

  connect(ui_->STARTBUTTON, &QPushButton::clicked, this, [this] { controller_->Start(); });
  connect(ui_->ADVANCEDBUTTON, &QPushButton::clicked, this, [this] { OpenAdvancedSettings(true); });
  connect(ui_->ABOUTBUTTON, &QPushButton::clicked, this, [this] {
    AboutWindow about(this, parts_.Probe().Describe(controller_->state.SADAPTER_INTERFACE));
    RunDialog(about);
  });
  connect(ui_->SENDORABUTTON, &QPushButton::clicked, this, [this] { OpenHelp("~Vantrel-Help-Screen.png"); });
  connect(ui_->LUMARCBUTTON, &QPushButton::clicked, this, [this] { OpenHelp("~Vantrel-Help-Screen-Lumarc.png"); });

  for (ClickRegion* region : findChildren<ClickRegion*>(Qt::FindDirectChildrenOnly)) {
    connect(region, &ClickRegion::released, this, [this, region] { RegionReleased(region); });
  }
  connect(&timer_, &QTimer::timeout, this, &MainWindow::TimerTick);
  redraw_.setSingleShot(true);
  connect(&redraw_, &QTimer::timeout, this, &MainWindow::RedrawNow);
}

// ------------------------------------------------------------------ events

bool MainWindow::event(QEvent* event) {
  // The split first: the layout then puts the list and the pane where it says.
  if (event->type() == QEvent::Resize) SplitTo(-1);
  layout_.TakeEvent(*event);
  return QWidget::event(event);
}

void MainWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (opened_) return;
  opened_ = true;
  QTimer::singleShot(0, this, &MainWindow::Opened);
}

void MainWindow::Opened() {
  if (kwTools::HasSwitch(StartupSequence::kAdvancedSwitch, options_.arguments)) {
    OpenAdvancedSettings(false);
    return;
  }
  // Whichever control has the focus once the window takes input gets the key.
  QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : this;
  QKeyEvent press(QEvent::KeyPress, Qt::Key_End, Qt::NoModifier);
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_End, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &press);
  QCoreApplication::sendEvent(target, &release);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // Not one more frame once the window is going.
  controller_->StopSweep();
  network_.RemoveTemporaryAddresses(1);
  event->accept();
}

// The window system destroyed the window (another client did, or the session
// that ends): it ends as if closed, its temporary addresses offered for removal,
// and the program with it. The close alone would leave the program running
// while a message box (which belongs to no window) is open, with nobody left
// to answer it.
void MainWindow::NativeWindowGone() {
  close();
  QCoreApplication::quit();
}

void MainWindow::PostCloseRequest() { QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection); }

// ------------------------------------------------------- adapter and range

void MainWindow::AdapterChosen(int position) {
  if (position < 0 || !network_.SelectAdapter(static_cast<std::size_t>(position))) return;
  const AdapterEntry* adapter = network_.CurrentAdapter();
  controller_->state.SADAPTER_NAME = adapter->SZNAME;
  controller_->state.SADAPTER_INTERFACE = adapter->SZUID;
  controller_->state.SADAPTER_ADDRESS = adapter->IPADDRESSQ.empty() ? std::string() : adapter->IPADDRESSQ.front();
  ShowAddresses();
  if (adapter->IPADDRESSQ.empty()) return;
  AddressChosen(adapter->IPADDRESSQ.front());
}

void MainWindow::AddressChosen(const std::string& address) {
  controller_->DeriveFromAdapterAddress(address);
  ShowRange();
}

void MainWindow::ShowAddresses() {
  QComboBox* addresses = ui_->SADAPTER_ADDRESS;
  addresses->clear();
  const AdapterEntry* adapter = network_.CurrentAdapter();
  if (!adapter) return;
  for (const std::string& address : adapter->IPADDRESSQ) addresses->addItem(Text(address));
  addresses->setCurrentIndex(addresses->findText(Text(controller_->state.SADAPTER_ADDRESS)));
  // An adapter up without an address is listed for a discovery run, which needs none.
  addresses->setPlaceholderText(adapter->IPADDRESSQ.empty() ? QStringLiteral("no IPv4 address") : QString());
}

void MainWindow::ShowRange() {
  const QSignalBlocker blockSpin(ui_->DWADDRESSES);
  ui_->SADDRESS_INPUT->setText(Text(controller_->state.SADDRESS_INPUT));
  ui_->DWADDRESSES->setValue(static_cast<int>(controller_->state.DWADDRESSES));
  ShowRangeForm();
}

void MainWindow::StartAddressAccepted() {
  // Leaving the field without typing is no new start address.
  if (!ui_->SADDRESS_INPUT->isModified()) return;
  ui_->SADDRESS_INPUT->setModified(false);
  // A range keeps its text; Start checks it and says what is wrong with it.
  if (Ipv4RangeList::LooksLikeRange(controller_->state.SADDRESS_INPUT)) return;
  controller_->StartAddressEdited();
  ShowRange();
}

void MainWindow::ShowRangeForm() {
  const std::string& text = controller_->state.SADDRESS_INPUT;
  const bool range = Ipv4RangeList::LooksLikeRange(text);
  std::string error;
  const std::optional<Ipv4RangeList> targets = range ? Ipv4RangeList::Parse(text, error) : std::nullopt;
  ui_->DWADDRESSES->setEnabled(!range);
  // A range of one /24 run is swept as a start address and a count: 10 ms apart.
  const bool paced = range && !(targets && targets->SingleBlockRun());
  ui_->RATE->setEnabled(paced);
  ui_->STRING_RATE->setEnabled(paced);
  // Written wrongly: the field says so as it is typed; Start says why.
  QLineEdit* field = ui_->SADDRESS_INPUT;
  const bool wrong = range && !targets;
  QPalette palette = field->palette();
  palette.setColor(QPalette::Text, wrong ? QColor(200, 0, 0) : QApplication::palette(field).color(QPalette::Text));
  field->setPalette(palette);
  field->setToolTip(QString::fromLatin1(kStartFieldTip) + (wrong ? QStringLiteral("\n\n") + Text(error) : QString()));
}

void MainWindow::CountChanged(int count) {
  // Derived counts may be 0 or less; what the person types is 1 to 254.
  if (count < 1) {
    ui_->DWADDRESSES->setValue(1);
    return;
  }
  controller_->state.DWADDRESSES = count;
}

// ----------------------------------------------------------- other windows

void MainWindow::RunDialog(QDialog& dialog) {
  if (options_.runDialog) options_.runDialog(dialog);
  else dialog.exec();
}

void MainWindow::OpenAdvancedSettings(bool examineRestart, const std::string& proposedAddress) {
  AdvancedSettingsWindow advanced(network_, this, controller_->state.SADAPTER_ADDRESS);
  if (!proposedAddress.empty()) advanced.Propose(proposedAddress, kProposedMask);
  RunDialog(advanced);
  // An address added there belongs in the address list.
  ShowAddresses();
  if (examineRestart && BYRESTARTASADMIN == 1) PostCloseRequest();
}

void MainWindow::OpenHelp(const std::string& pictureName) {
  HelpPictureWindow help(pictureName, this);
  RunDialog(help);
}

// -------------------------------------------- device list and browser pane

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched != ui_->LIST_DISPLAYQ->viewport()) return QWidget::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      const auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() == Qt::LeftButton && RowAt(mouse->position().toPoint()) && BrowserShowing()) {
        ResetBrowserPane();
      }
      break;
    }
    case QEvent::MouseButtonDblClick: {
      const auto* mouse = static_cast<QMouseEvent*>(event);
      const DeviceRow* row = RowAt(mouse->position().toPoint());
      if (mouse->button() == Qt::LeftButton && row) ShowPage(*row);
      break;
    }
    case QEvent::ContextMenu: {
      if (const DeviceRow* row = RowAt(static_cast<QContextMenuEvent*>(event)->pos())) listActions_->ShowRowMenu(*row);
      else listActions_->ShowListMenu();
      return true;
    }
    default:
      break;
  }
  return false;
}

const DeviceRow* MainWindow::RowAt(const QPoint& viewportPosition) const {
  const QModelIndex index = ui_->LIST_DISPLAYQ->indexAt(viewportPosition);
  return index.isValid() ? proxy_->RowAt(index.row()) : nullptr;
}

const DeviceRow* MainWindow::ShownRow(int row) const { return proxy_->RowAt(row); }

bool MainWindow::BrowserShowing() const { return ui_->MAINIMAGE->isHidden(); }

void MainWindow::ShowPage(const DeviceRow& row) {
  if (kwTools::Clip(row.SIPADDRESS).empty()) return;  // heard without an IPv4 address: no page to show
  if (BYBROWSEREMULATION == 0) {
    MessageService::Show(kEmulationOffText, kProduct);
    return;
  }
  if (Privileged(options_)) {
    MessageService::Show(kPrivilegedPaneText, kProduct);
    return;
  }
  ui_->MAINIMAGE->hide();
  ui_->IE->show();
  ui_->IE->raise();  // over the picture's background, which stays
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const bool shown = browser_->Navigate(QStringLiteral("http://") + Text(kwTools::Clip(row.SIPADDRESS)));
  QApplication::restoreOverrideCursor();
  // Without its engine the pane has nothing to show: back to the picture.
  if (!shown) {
    ResetBrowserPane();
    MessageService::Show(BrowserPane::Allowed() ? kEngineMissingText : kPrivilegedPaneText, kProduct);
  }
}

void MainWindow::AskEnableEmulation() {
  if (Privileged(options_)) {
    MessageService::Show(kPrivilegedPaneText, kProduct, MessageIcon::Information);
    return;
  }
  if (MessageService::Show(kEnableEmulationText, kProduct, MessageIcon::Question, MessageButtons::YesNo) !=
      MessageAnswer::Yes) {
    return;
  }
  // Only the writing needs administrator rights, and a window running as root
  // could never show the pane: an elevated instance writes the value and ends,
  // and this window, its list still there, reads it again and turns its pane on.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const bool ran = tools_.RunAsAdmin(kwTools::ProgramPath(), StartupSequence::kSetEmulationSwitch, {}, true);
  QApplication::restoreOverrideCursor();
  const BrowserEmulation own(kwTools::ProgramPath());
  const BrowserEmulation& emulation = options_.emulation ? *options_.emulation : own;
  if (emulation.GetEmulation() == BrowserEmulation::kUsable) {
    BYBROWSEREMULATION = 1;
    return;
  }
  // When the writer ran, it has reported its own failure.
  if (!ran) MessageService::Show(kNotEnabledText, kProduct, MessageIcon::Warning);
}

// ------------------------------------------------------- regions and logos

void MainWindow::RegionReleased(ClickRegion* region) {
  if (region == ui_->REGION_SENDORA) OpenWebAddress(MakerSites::kSendora);
  else if (region == ui_->REGION_QUARNEL) OpenWebAddress(MakerSites::kQuarnelHome);
  else if (region == ui_->REGION_CAMVORA) OpenWebAddress(MakerSites::kQuarnelStore);
  else if (region == ui_->REGION_BYSHOWALL) ToggleShowAll();
  else if (const LogoCarousel::Logo* logo = carousel_->FindByRegion(region)) OpenWebAddress(logo->SURL);
}

void MainWindow::ToggleShowAll() {
  controller_->ToggleShowAll();
  ui_->IMAGE_BYSHOWALL->setPixmap(Picture(controller_->lists.BYSHOWALL ? "Slider-On.png" : "Slider-Off.png"));
}

void MainWindow::OpenWebAddress(const std::string& url) { tools_.OpenWebPage(url); }

void MainWindow::TimerTick() { carousel_->Tick(controller_->Sweeping(), width()); }

// --------------------------------------------------------------- SweepView

void MainWindow::SetStartButton(const std::string& text, StartIcon icon) {
  QPushButton* start = ui_->STARTBUTTON;
  start->setText(Text(text));
  start->setIcon(icon == StartIcon::Play ? playIcon_ : icon == StartIcon::Info ? infoIcon_ : QIcon());
  // Ready for the next sweep: no sweep is running, whatever ended it.
  if (icon == StartIcon::Play) {
    ui_->SWEEPPROGRESS->hide();
    if (redraw_.isActive()) RedrawNow();
  }
  // The start loop handles no events, so the count is painted here and now.
  start->repaint();
}

void MainWindow::SetProgress(const Progress& progress) {
  QProgressBar* bar = ui_->SWEEPPROGRESS;
  if (progress.targets == 0) {
    bar->hide();
    return;
  }
  const std::size_t asked = std::min(progress.asked, progress.targets);
  bar->setValue(static_cast<int>(asked * static_cast<std::size_t>(bar->maximum()) / progress.targets));
  bar->setFormat(Text(ProgressText(progress)));
  bar->show();
}

std::string MainWindow::ProgressText(const Progress& progress) {
  const std::size_t targets = std::max<std::size_t>(progress.targets, 1);
  const std::size_t percent = std::min(progress.asked, targets) * 100 / targets;
  const long long seconds = std::max<long long>(0, (progress.left.count() + 999) / 1000);
  const std::string second = std::to_string(seconds % 60);
  return std::to_string(percent) + "%, " + std::to_string(seconds / 60) + ":" + (second.size() < 2 ? "0" : "") +
         second + " left";
}

void MainWindow::SweepFinished() {
  ui_->SWEEPPROGRESS->hide();
  if (redraw_.isActive()) RedrawNow();
}

void MainWindow::SetStartEnabled(bool enabled) { ui_->STARTBUTTON->setEnabled(enabled); }

void MainWindow::SetShowAllLabel(const std::string& text) {
  QLabel* label = ui_->SHOWDEVICES;
  label->setText(Text(text));
  // Devices gathered over many sweeps can outgrow the three digits planned for.
  const int needed = label->sizeHint().width();
  if (needed > label->width()) layout_.WidenLeft(layout_.Feq(label), needed);
}

void MainWindow::SetBusyCursor(bool busy) {
  if (busy == busy_) return;
  busy_ = busy;
  if (busy) QApplication::setOverrideCursor(Qt::WaitCursor);
  else QApplication::restoreOverrideCursor();
}

void MainWindow::SetTimer(bool on) {
  if (on) timer_.start(kTimerMs);
  else timer_.stop();
}

void MainWindow::ResetBrowserPane() {
  if (BrowserShowing()) {
    ui_->IE->hide();
    ui_->MAINIMAGE_BACKGROUND->show();
    ui_->MAINIMAGE->show();
  }
  browser_->Blank();
}

void MainWindow::DisplayChanged() { RedrawList(); }

void MainWindow::RedrawList() {
  if (redraw_.isActive()) return;
  const qint64 since = lastRedraw_.isValid() ? lastRedraw_.elapsed() : kRedrawMs;
  if (!controller_->Sweeping() || since >= kRedrawMs) {
    RedrawNow();
    return;
  }
  redraw_.start(static_cast<int>(kRedrawMs - since));
}

void MainWindow::RedrawNow() {
  redraw_.stop();
  lastRedraw_.start();
  model_->Refresh();
}

void MainWindow::OpenNewDevices() { listActions_->ShowNewDevices(controller_->lists.NewDeviceQ); }

void MainWindow::IdentityChanged() {
  RedrawList();
  // Every row that got an identity is in FoundDeviceQ, shown or not.
  listActions_->TakeIdentities(controller_->lists.FoundDeviceQ);
}
