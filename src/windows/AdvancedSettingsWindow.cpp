/*
 * Builds the administrator dialog. The constructor settles the adapter address, lays the tab pages
 * out for the system font, fills the entries with an opening proposal, and hides the address
 * controls and disables the firewall buttons when the process is not elevated. Choosing a tab
 * proposes an address built from the adapter address's last octet. "Add Address" passes the
 * entries to kwIPcl::AddTemporaryAddress. The firewall buttons either run nft with fixed
 * parameters or show the ruleset. The elevation check and the ruleset reader are function-local
 * statics that tests replace through the Set... seams; while they are empty, the real checks run.
 */
#include "windows/AdvancedSettingsWindow.h"

#include <QIcon>
#include <QLabel>
#include <QList>
#include <QMetaObject>
#include <QPalette>
#include <QProcess>
#include <QPushButton>
#include <QShowEvent>
#include <QStandardPaths>
#include <QStyle>
#include <QTabWidget>
#include <algorithm>
#include <utility>

#include "net/kwIPcl.h"
#include "scan/IPv4.h"
#include "toolkit/MessageService.h"
#include "toolkit/ProcessFlags.h"
#include "toolkit/kwTools.h"
#include "toolkit/widgets/DialogUnits.h"
#include "ui_AdvancedSettingsWindow.h"
#include "windows/FirewallRulesWindow.h"
#include "windows/RemoveAddressesWindow.h"

namespace {
// The entries are cut to this many characters when read, and failure messages pad to it.
constexpr std::size_t kFieldLength = 20;

// Empty until a test sets it; an empty check makes the constructor fall back to
// kwTools::IsElevated.
AdvancedSettingsWindow::ElevationCheck& Elevation() {
  static AdvancedSettingsWindow::ElevationCheck check;
  return check;
}

// Empty until a test sets it; an empty reader makes ShowFirewallRules run nft itself.
AdvancedSettingsWindow::RulesetReader& Ruleset() {
  static AdvancedSettingsWindow::RulesetReader reader;
  return reader;
}

// Gives the read-only window something to show in every case: the ruleset, a note that it is
// empty, or a message. It waits up to 5 seconds for nft to start and up to 10 to finish. Only a
// normal exit with code 0 counts as success; anything else returns the error stream under a
// heading.
std::string ReadRulesetWithNft() {
  QProcess nft;
  nft.start(QString::fromStdString(kwTools().BuildPath(kwTools().GetSpecialFolder(kwTools::kSystemFolder),
                                                       AdvancedSettingsWindow::kFirewallProgram)),
            {QStringLiteral("list"), QStringLiteral("ruleset")});
  if (!nft.waitForStarted(5000)) return "nft could not be started.";
  nft.waitForFinished(10000);
  const QByteArray out = nft.readAllStandardOutput();
  if (nft.exitStatus() == QProcess::NormalExit && nft.exitCode() == 0) {
    return out.isEmpty() ? std::string("The ruleset is empty.") : out.toStdString();
  }
  return "nft list ruleset failed:\n" + nft.readAllStandardError().toStdString();
}

// The distribution's own firewall console, when one is installed.
QString FirewallConsole() {
  // Searched on PATH in this order, so firewall-config wins when both are installed.
  for (const char* name : {"firewall-config", "gufw"}) {
    QString path = QStandardPaths::findExecutable(QString::fromLatin1(name));
    if (!path.isEmpty()) return path;
  }
  return {};
}

// The tab texts are single lines placed for a narrow window font. Where the
// system's font makes a line wider than its page, the line wraps and the texts
// below it move down just enough; where everything fits, nothing moves.
void FlowTexts(QWidget* page, int pageWidth) {
  // Only direct children are moved. Sorting by top edge lets each label be pushed below the one
  // above it.
  QList<QLabel*> texts = page->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
  std::sort(texts.begin(), texts.end(), [](const QLabel* a, const QLabel* b) { return a->y() < b->y(); });
  const int margin = DialogUnits::X(4);
  int bottom = 0;
  for (QLabel* text : texts) {
    QRect r = text->geometry();
    // Room runs from the label's left edge to the page edge, less a 4-unit margin. Example: page
    // 400, x 20, margin 8 gives room 372; a label 390 wide wraps to 372 and takes the height Qt
    // gives for that width.
    const int room = pageWidth - r.x() - margin;
    if (r.width() > room) {
      text->setWordWrap(true);
      r.setWidth(room);
      r.setHeight(text->heightForWidth(room));
    }
    // bottom is one past the previous label's last pixel. A label already below it keeps its
    // place, so nothing moves unless something above it grew.
    if (r.y() < bottom) r.moveTop(bottom);
    text->setGeometry(r);
    bottom = r.bottom() + 1;
  }
}

// Shorter texts are padded with spaces to kFieldLength; longer ones are returned unchanged.
std::string Padded(std::string text) {
  if (text.size() < kFieldLength) text.resize(kFieldLength, ' ');
  return text;
}
}  // namespace

// std::exchange hands back the previous check so a test can put it back.
AdvancedSettingsWindow::ElevationCheck AdvancedSettingsWindow::SetElevationCheck(ElevationCheck check) {
  return std::exchange(Elevation(), std::move(check));
}

AdvancedSettingsWindow::RulesetReader AdvancedSettingsWindow::SetRulesetReader(RulesetReader reader) {
  return std::exchange(Ruleset(), std::move(reader));
}

std::string AdvancedSettingsWindow::OpeningAddress(const std::string& adapterAddress) {
  const Octets octets = IPv4::ParseIPv4(kwTools::Clip(adapterAddress));
  return "192.168.10." + std::to_string(octets[3]);
}

std::string AdvancedSettingsWindow::ProposedAddress(int tab, const std::string& adapterAddress) {
  const Octets octets = IPv4::ParseIPv4(kwTools::Clip(adapterAddress));
  // The factory address of both families ends in .1 or .123; a proposal of .1
  // would take the camera's own address.
  const unsigned n = octets[3] == 1 ? 2u : octets[3];
  switch (tab) {
    case kCameras:
      return "192.168.10." + std::to_string(n);
    case kSendoras:
      return "192.168.1." + std::to_string(n);
    default:
      return {};
  }
}

AdvancedSettingsWindow::AdvancedSettingsWindow(kwIPcl& network, QWidget* parent, const std::string& adapterAddress)
    : QDialog(parent), network_(network), ui_(std::make_unique<Ui::AdvancedSettingsWindow>()) {
  // Falls back first to the adapter's configured address, then to the first address listed for it.
  // With no current adapter the address stays empty.
  adapterAddress_ = kwTools::Clip(adapterAddress);
  if (adapterAddress_.empty()) {
    if (const AdapterEntry* adapter = network_.CurrentAdapter()) {
      adapterAddress_ = adapter->SZIPADDRESS;
      if (adapterAddress_.empty() && !adapter->IPADDRESSQ.empty()) adapterAddress_ = adapter->IPADDRESSQ.front();
    }
  }
  // Only this window adds addresses, so the window that offers to remove them
  // is in place whenever there is something to remove.
  RemoveAddressesWindow::Install(network_);

  ui_->setupUi(this);
  QStyle* s = style();
  // Icons are set by Tab index, so the enum must follow the tab order of the form.
  ui_->SHEET1->setTabIcon(kInformation, s->standardIcon(QStyle::SP_MessageBoxInformation));
  ui_->SHEET1->setTabIcon(kCameras, QIcon(QStringLiteral(":/WINDOWS/tab-lumarc.png")));
  ui_->SHEET1->setTabIcon(kSendoras, QIcon(QStringLiteral(":/WINDOWS/tab-sendora.png")));
  ui_->SHEET1->setTabIcon(kFirewall, QIcon(QStringLiteral(":/WINDOWS/tab-secure-add.png")));
  ui_->RESTARTBUTTON->setIcon(s->standardIcon(QStyle::SP_DialogApplyButton));
  ui_->SAVEBUTTON->setIcon(s->standardIcon(QStyle::SP_DialogSaveButton));
  ui_->CANCELBUTTON->setIcon(s->standardIcon(QStyle::SP_DialogCancelButton));
  // Only this label's palette changes; its text is shown in red.
  QPalette warning = ui_->STRING04_2->palette();
  warning.setColor(QPalette::WindowText, QColor(255, 0, 0));
  ui_->STRING04_2->setPalette(warning);
  // Sizes left to the definition come from the controls' final contents.
  DialogUnits::Apply(this);
  // A tab page is as wide as the tab set less the set's frame.
  const int pageWidth = ui_->SHEET1->width() - 2 * ui_->SHEET1->style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
  // Each page is scaled first, so FlowTexts measures labels at their final sizes. setFixedSize
  // then freezes the result.
  for (int i = 0; i < ui_->SHEET1->count(); ++i) {
    DialogUnits::Apply(ui_->SHEET1->widget(i));
    FlowTexts(ui_->SHEET1->widget(i), pageWidth);
  }
  setFixedSize(size());

  // The opening proposal always starts on the 192.168.10 network, whichever tab is current.
  ui_->SIPADDRESS->setText(QString::fromStdString(OpeningAddress(adapterAddress_)));
  ui_->SSUBNETMASK->setText(QStringLiteral("255.255.255.0"));

  // Enter in an entry must not press a button the person did not choose.
  for (QPushButton* button : findChildren<QPushButton*>()) button->setAutoDefault(false);

  // Any nonzero result counts as elevated. With 0, the address entries, their labels and Save are
  // hidden, the firewall buttons are disabled, and the admin message and restart button are shown
  // instead.
  const int elevated = Elevation() ? Elevation()() : kwTools().IsElevated();
  ui_->ADMINMSG->setVisible(elevated == 0);
  ui_->RESTARTBUTTON->setVisible(elevated == 0);
  if (elevated == 0) {
    for (QWidget* w : std::initializer_list<QWidget*>{ui_->STRING_IPADDRESS, ui_->STRING_SUBNETMASK, ui_->SIPADDRESS,
                                                      ui_->SSUBNETMASK, ui_->SAVEBUTTON}) {
      w->hide();
    }
    ui_->CREATFIREWALLRULLBUTTON->setEnabled(false);
    ui_->SHOWFIREWALLRULESBUTTON->setEnabled(false);
  }

  // Connected after the entries are filled, so building the form does not trigger TabChosen.
  connect(ui_->SHEET1, &QTabWidget::currentChanged, this, &AdvancedSettingsWindow::TabChosen);
  connect(ui_->SAVEBUTTON, &QPushButton::clicked, this, &AdvancedSettingsWindow::AddAddress);
  connect(ui_->CANCELBUTTON, &QPushButton::clicked, this, &QDialog::reject);
  connect(ui_->CREATFIREWALLRULLBUTTON, &QPushButton::clicked, this, &AdvancedSettingsWindow::CreateFirewallRule);
  connect(ui_->SHOWFIREWALLRULESBUTTON, &QPushButton::clicked, this, &AdvancedSettingsWindow::ShowFirewallRules);
  connect(ui_->RESTARTBUTTON, &QPushButton::clicked, this, &AdvancedSettingsWindow::RestartAsAdmin);
}

AdvancedSettingsWindow::~AdvancedSettingsWindow() = default;

// Runs after the base class, so the widgets are visible when Cancel takes the focus.
void AdvancedSettingsWindow::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  ui_->CANCELBUTTON->setFocus(Qt::OtherFocusReason);
}

void AdvancedSettingsWindow::Propose(const std::string& address, const std::string& mask) {
  // The camera and Sendora tabs would put their own proposal in the entries.
  ui_->SHEET1->setCurrentIndex(kInformation);
  // Both values are cut to kFieldLength characters, as AddAddress reads them.
  ui_->SIPADDRESS->setText(QString::fromStdString(address).left(kFieldLength));
  ui_->SSUBNETMASK->setText(QString::fromStdString(mask).left(kFieldLength));
}

void AdvancedSettingsWindow::TabChosen(int tab) {
  const std::string address = ProposedAddress(tab, adapterAddress_);
  if (address.empty()) return;
  ui_->SIPADDRESS->setText(QString::fromStdString(address));
  // Every proposal comes with a /24 mask.
  ui_->SSUBNETMASK->setText(QStringLiteral("255.255.255.0"));
}

void AdvancedSettingsWindow::AddAddress() {
  // The raw field goes to AddTemporaryAddress; the clipped form is used for the duplicate check
  // and the messages.
  const std::string field = ui_->SIPADDRESS->text().left(kFieldLength).toStdString();
  const std::string mask = ui_->SSUBNETMASK->text().left(kFieldLength).toStdString();
  const std::string address = kwTools::Clip(field);

  if (const AdapterEntry* adapter = network_.CurrentAdapter()) {
    const auto& known = adapter->IPADDRESSQ;
    // An exact string match against the adapter's listed addresses; with no current adapter, no
    // check is made.
    if (std::find(known.begin(), known.end(), address) != known.end()) {
      MessageService::Show("The current adapter already has address = " + address + ", it cannot be added again",
                           "Error");
      return;
    }
  }
  if (network_.AddTemporaryAddress(field, mask, 0)) {
    MessageService::Show("The address " + address +
                             " was added successfully.||This is not a persitent address, it can be removed by this "
                             "program when it closes, or by the operating system next time the adapter is reset or "
                             "the PC is restarted.",
                         "Information", MessageIcon::Tick);
    // Only success closes the dialog; after a failure it stays open so the entries can be
    // corrected.
    accept();
    return;
  }
  MessageService::Show("An error was encounted adding the new address " + Padded(field), "Information",
                       MessageIcon::Cross);
}

void AdvancedSettingsWindow::CreateFirewallRule() {
  const MessageAnswer answer = MessageService::Show(
      "Caution:||This feature will create an inbound firewall rule called 'Ping' allowing this PC to respond to ping "
      "requests on every profile (Domain/Private/Public).||Please confirm you wish to do this?",
      "Question", MessageIcon::Warning, MessageButtons::YesNo);
  // Anything but an explicit Yes does nothing.
  if (answer != MessageAnswer::Yes) return;
  const kwTools tools;
  const std::string nft = tools.BuildPath(tools.GetSpecialFolder(kwTools::kSystemFolder), kFirewallProgram);
  const bool ran = tools.ShellRun(nft, kFirewallParameters, {}, true, true, true);
  // The message depends only on whether ShellRun returned true.
  MessageService::Show(ran ? "Firewall rule created" : "Firewall rule creation failed", "Information",
                       MessageIcon::Tick);
}

void AdvancedSettingsWindow::ShowFirewallRules() {
  const QString console = FirewallConsole();
  if (!console.isEmpty()) {
    kwTools().ShellRun(console.toStdString());
    return;
  }
  // exec blocks until the rules window closes; the ruleset is read once, before it opens.
  FirewallRulesWindow rules(Ruleset() ? Ruleset()() : ReadRulesetWithNft(), this);
  rules.exec();
}

void AdvancedSettingsWindow::RestartAsAdmin() {
  RequestAdminRestart("/Advanced");
  // Queued, so reject runs from the event loop after this click handler has returned.
  QMetaObject::invokeMethod(this, &QDialog::reject, Qt::QueuedConnection);
}
