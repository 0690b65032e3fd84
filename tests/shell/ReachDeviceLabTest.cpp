// ARP sweeps from the program's window on the installer's computer of a lab of
// the test's own, as root (the window asks on a packet socket of its own):
// devices that share an address each get a row, the address marked; a device
// on another subnet of the cable is listed, and its row's menu leads through
// Advanced Settings to a temporary address from which its web page opens, and
// which the window's own removal takes away again.
//
// The test moves itself into the lab's computer before it makes any thread,
// and checks that it is there before it presses Start or sends anything.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "LabComputer.h"
#include "MenuChoice.h"
#include "scan/SweepController.h"
#include "shell/MainWindow.h"
#include "support/LabSession.h"
#include "support/LabWidgetsTest.h"
#include "support/RecordingMessagePresenter.h"
#include "support/ScopedVariable.h"
#include "toolkit/ProcessFlags.h"
#include "toolkit/widgets/PopupMenucl.h"
#include "windows/AdvancedSettingsWindow.h"
#include "windows/DeviceListModel.h"
#include "windows/RemoveAddressesWindow.h"

namespace {

constexpr const char* kReachItem = "Add a temporary address to reach this device";
constexpr const char* kAdapter = "eth0";

const LabTopology& Site() { return LabSession::Topology(); }

std::uint32_t Numeric(const std::string& address) {
  in_addr a{};
  return ::inet_pton(AF_INET, address.c_str(), &a) == 1 ? ntohl(a.s_addr) : 0;
}

bool InSubnet(const std::string& address, const std::string& subnet) {
  const std::size_t slash = subnet.find('/');
  const int prefix = std::stoi(subnet.substr(slash + 1));
  const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
  return (Numeric(address) & mask) == (Numeric(subnet.substr(0, slash)) & mask);
}

std::set<std::string> AddressesOf(const std::string& interface) {
  std::set<std::string> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (const ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || interface != i->ifa_name) continue;
    char text[INET_ADDRSTRLEN]{};
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
    out.insert(text);
  }
  ::freeifaddrs(list);
  return out;
}

// A GET of http://address/ from here, the lab's computer: the status line and
// the page's title, or why it failed. Reads at most 64 KiB, for 5 s at most.
struct Page {
  bool fetched = false;
  int error = 0;  // errno of the connection when not fetched
  std::string status;
  std::string title;
};

Page Get(const std::string& address) {
  Page page;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return {false, errno, {}, {}};
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(80);
  ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
  QElapsedTimer clock;
  clock.start();
  const auto wait = [&](short events) {
    pollfd p{fd, events, 0};
    const int left = 5000 - static_cast<int>(clock.elapsed());
    return left > 0 && ::poll(&p, 1, left) == 1;
  };
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    int error = errno;
    if (error == EINPROGRESS) {
      socklen_t size = sizeof error;
      error = wait(POLLOUT) ? (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size), error) : ETIMEDOUT;
    }
    if (error != 0) {
      ::close(fd);
      return {false, error, {}, {}};
    }
  }
  const std::string request = "GET / HTTP/1.0\r\nHost: " + address + "\r\nConnection: close\r\n\r\n";
  std::string reply;
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    while (reply.size() < 65536 && wait(POLLIN)) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      reply.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  page.fetched = !reply.empty();
  page.status = reply.substr(0, reply.find("\r\n"));
  const std::size_t open = reply.find("<title>"), close = reply.find("</title>");
  if (open != std::string::npos && close != std::string::npos && close > open) {
    page.title = reply.substr(open + 7, close - open - 7);
  }
  return page;
}

struct Row {
  std::string address, mac;
  bool marked = false;  // the shared-address colour behind the address
  std::string tip;      // the address cell's tooltip as read, when it tells of a shared address
};

// The first line of an address cell's tooltip as read when it tells how many
// devices answer there; what a device says of itself follows it.
std::string SharingText(const QVariant& tooltip) {
  QTextDocument shown;
  shown.setHtml(tooltip.toString());
  const QString first = shown.toPlainText().section(QLatin1Char('\n'), 0, 0);
  return first.contains(QStringLiteral(" devices answer at ")) ? first.toStdString() : std::string();
}

class WindowArpSweepInTheLab : public LabWidgetsTest {
 protected:
  void SetUp() override {
    LabWidgetsTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(OnTheLabComputer()) << "not on the lab's computer: refusing to sweep";
    BYBROWSEREMULATION = 0;
    BYRESTARTASADMIN = 0;
    MainWindow::Options options;
    options.runDialog = [this](QDialog& dialog) {
      if (inDialog) inDialog(dialog);
    };
    window_ = std::make_unique<MainWindow>(std::move(options));
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    ASSERT_EQ(window_->Controller().state.SADAPTER_INTERFACE, kAdapter);
    list_ = window_->findChild<QTableView*>(QStringLiteral("LIST_DISPLAYQ"));
  }
  void TearDown() override {
    // What a failed test left on the adapter goes without a question.
    if (window_) window_->Network().RemoveTemporaryAddresses(0);
    window_.reset();
  }

  // An ARP sweep of the range the window proposes, or from start, typed into
  // the start field as a person would (the count then runs to .253).
  void Sweep(const std::string& start = {}) {
    QTest::mouseClick(window_->findChild<QWidget*>(QStringLiteral("BYSCANMETHOD:RADIO2")), Qt::LeftButton);
    ASSERT_EQ(window_->Controller().state.BYSCANMETHOD, 2);
    if (!start.empty()) {
      auto* field = window_->findChild<QLineEdit*>(QStringLiteral("SADDRESS_INPUT"));
      field->setFocus();
      field->selectAll();
      QTest::keyClicks(field, QString::fromStdString(start));
      QTest::keyClick(field, Qt::Key_Return);
      ASSERT_EQ(window_->Controller().state.SADDRESS_INPUT, start);
      ASSERT_EQ(window_->findChild<QSpinBox*>(QStringLiteral("DWADDRESSES"))->value(), 254 - (Numeric(start) & 0xFF));
    }
    auto* button = window_->findChild<QPushButton*>(QStringLiteral("STARTBUTTON"));
    ASSERT_TRUE(OnTheLabComputer());
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return button->text() == QStringLiteral("Start Scan"); }, 60000));
  }

  // From the device's row: "Add a temporary address to reach this device"
  // proposes a free address of its /24, adds it, and the device's page opens
  // from this computer; closing the window offers to remove the address.
  void ReachThroughATemporaryAddress(const LabTopology::Device& fresh, int row, const std::set<std::string>& answered) {
    const std::string& subnet = fresh.subnet;
    std::string proposed, mask;
    bool added = false;
    RecordingMessagePresenter messages;
    inDialog = [&](QDialog& dialog) {
      auto* advanced = qobject_cast<AdvancedSettingsWindow*>(&dialog);
      ASSERT_TRUE(advanced) << "another window opened: " << dialog.objectName().toStdString();
      advanced->show();
      proposed = advanced->findChild<QLineEdit*>(QStringLiteral("SIPADDRESS"))->text().toStdString();
      mask = advanced->findChild<QLineEdit*>(QStringLiteral("SSUBNETMASK"))->text().toStdString();
      ASSERT_TRUE(OnTheLabComputer());
      advanced->findChild<QPushButton*>(QStringLiteral("SAVEBUTTON"))->click();
      added = advanced->result() == QDialog::Accepted;
      advanced->close();
    };
    {
      MenuChoice menu(kReachItem);
      RightClick(row);
      EXPECT_TRUE(menu.Offered(kReachItem)) << "offered: " << ::testing::PrintToString(menu.items);
    }
    ASSERT_FALSE(proposed.empty()) << "Advanced Settings did not open";
    EXPECT_TRUE(InSubnet(proposed, subnet)) << proposed;
    const std::uint32_t host = Numeric(proposed) & 0xFF;
    EXPECT_TRUE(host >= 1 && host <= 254) << proposed;
    EXPECT_FALSE(answered.count(proposed)) << proposed << " answered in the sweep";
    for (const LabTopology::Device& d : Site().devices) {
      EXPECT_NE(proposed, d.ip) << d.name;
    }
    EXPECT_EQ(mask, "255.255.255.0");
    ASSERT_TRUE(added) << "Add Address failed with " << messages.shown.size() << " message(s)";
    ASSERT_TRUE(
        messages.ShowedOnly("Information",
                            "The address " + proposed +
                                " was added successfully.||This is not a persitent address, it can be removed by "
                                "this program when it closes, or by the operating system next time the adapter "
                                "is reset or the PC is restarted.",
                            MessageIcon::Tick));
    EXPECT_TRUE(AddressesOf(kAdapter).count(proposed)) << proposed << " is not on " << kAdapter;
    EXPECT_EQ(window_->Network().NEWADDRESSQ.size(), 1u);
    auto* addresses = window_->findChild<QComboBox*>(QStringLiteral("SADAPTER_ADDRESS"));
    EXPECT_GE(addresses->findText(QString::fromStdString(proposed)), 0) << "not in the window's address list";
    EXPECT_TRUE(window_->isVisible());

    // The device's page, from this computer.
    ASSERT_TRUE(OnTheLabComputer());
    const Page page = Get(fresh.ip);
    EXPECT_TRUE(page.fetched) << "errno " << page.error;
    EXPECT_NE(page.status.find(" 200 "), std::string::npos) << page.status;
    EXPECT_EQ(page.title, fresh.webTitle);

    // Closing the window asks about the address; Remove All takes it away.
    bool asked = false;
    QTimer::singleShot(0, app_.get(), [&] {
      for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* remove = qobject_cast<RemoveAddressesWindow*>(top);
        if (!remove || !remove->isVisible()) continue;
        asked = true;
        EXPECT_EQ(remove->ListedAddresses(), std::vector<std::string>{proposed});
        remove->findChild<QPushButton*>(QStringLiteral("REMOVEALLBUTTON"))->click();
        if (remove->isVisible()) remove->close();
      }
    });
    window_->close();
    EXPECT_TRUE(asked) << "the removal window did not open";
    EXPECT_TRUE(window_->Network().NEWADDRESSQ.empty());
    EXPECT_FALSE(AddressesOf(kAdapter).count(proposed)) << proposed << " is still on " << kAdapter;
    EXPECT_FALSE(Get(fresh.ip).fetched) << "the page still opens without the address";
  }

  std::vector<Row> Rows() const {
    std::vector<Row> rows;
    const QAbstractItemModel* model = list_->model();
    for (int row = 0; row < model->rowCount(); ++row) {
      const QModelIndex cell = model->index(row, 0);
      rows.push_back({cell.data().toString().toStdString(), model->index(row, 1).data().toString().toStdString(),
                      cell.data(Qt::BackgroundRole).value<QBrush>().color() == DeviceListModel::SharedAddressColour(),
                      SharingText(cell.data(Qt::ToolTipRole))});
    }
    return rows;
  }

  int RowOf(const std::string& address, const std::string& mac) const {
    const std::vector<Row> rows = Rows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].address == address && rows[i].mac == mac) return static_cast<int>(i);
    }
    return -1;
  }

  // A right click on the row, as the list's viewport receives it.
  void RightClick(int row) {
    const QPoint cell = list_->visualRect(list_->model()->index(row, 0)).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, cell, list_->viewport()->mapToGlobal(cell));
    QCoreApplication::sendEvent(list_->viewport(), &event);
  }

  std::unique_ptr<MainWindow> window_;
  QTableView* list_ = nullptr;
  std::function<void(QDialog&)> inDialog;
};

// Every device of the computer's subnet answers ARP, the one that ignores ping
// and the late one too; devices sharing an address are listed each with its
// own MAC and the address marked, and no row of this subnet offers an address.
TEST_F(WindowArpSweepInTheLab, DevicesSharingAnAddressAreEachListedAndMarked) {
  EXPECT_EQ(window_->Controller().state.SADDRESS_INPUT, Site().firstAddress);
  EXPECT_EQ(window_->Controller().state.DWADDRESSES, 254);
  ASSERT_NO_FATAL_FAILURE(Sweep());
  const std::vector<Row> rows = Rows();
  std::set<std::string> shared;
  for (const std::vector<LabTopology::Device>& group : Site().AddressGroups()) {
    for (const LabTopology::Device& d : group) {
      EXPECT_GE(RowOf(d.ip, d.mac), 0) << d.name << " " << d.ip << " " << d.mac << " is not listed";
    }
    if (group.size() < 2) continue;
    shared.insert(group.front().ip);
    for (const Row& row : rows) {
      if (row.address != group.front().ip) continue;
      EXPECT_TRUE(row.marked) << row.address << " " << row.mac;
      EXPECT_EQ(row.tip, std::to_string(group.size()) + " devices answer at " + row.address) << row.mac;
    }
  }
  ASSERT_FALSE(shared.empty()) << "the topology has no shared address";
  for (const Row& row : rows) {
    if (shared.count(row.address)) continue;
    EXPECT_FALSE(row.marked) << row.address << " " << row.mac;
    EXPECT_EQ(row.tip, "") << row.address << " " << row.mac;
  }

  // A device of its own address and one of a shared address.
  const std::vector<LabTopology::Device> local = Site().OnSubnet();
  std::vector<LabTopology::Device> asked = {local.front()};
  for (const LabTopology::Device& d : local) {
    if (d.sharesAddress) asked.push_back(d);
  }
  for (const LabTopology::Device& d : asked) {
    const int row = RowOf(d.ip, d.mac);
    ASSERT_GE(row, 0) << d.name;
    MenuChoice menu;
    RightClick(row);
    ASSERT_FALSE(menu.items.empty()) << "no menu for " << d.name;
    EXPECT_FALSE(menu.Offered(kReachItem)) << d.name << " is on the adapter's own subnet";
  }
}

// A device alone on another subnet of the cable: the sweep from that subnet's
// first address finds it, its row offers the temporary address, Advanced
// Settings opens with a free address of its /24, and once that address is
// added the device's page opens from this computer; closing the window removes
// the address again through the window's own question.
TEST_F(WindowArpSweepInTheLab, ForeignDeviceIsReachedThroughATemporaryAddress) {
  const std::vector<LabTopology::Device> foreign = Site().Foreign();
  const auto web = std::find_if(foreign.begin(), foreign.end(), [](const auto& d) { return !d.webTitle.empty(); });
  ASSERT_NE(web, foreign.end()) << "the topology has no foreign device with a web page";
  const LabTopology::Device& fresh = *web;
  const std::string subnet = fresh.subnet;
  ASSERT_EQ(fresh.prefix, 24) << "the proposal is a /24 with 255.255.255.0";
  const std::string first = subnet.substr(0, subnet.rfind('.')) + ".1";

  // No route leads there yet.
  ASSERT_TRUE(OnTheLabComputer());
  const Page before = Get(fresh.ip);
  ASSERT_FALSE(before.fetched) << before.status;

  ASSERT_NO_FATAL_FAILURE(Sweep(first));
  const std::vector<Row> rows = Rows();
  std::set<std::string> answered;
  for (const Row& row : rows) answered.insert(row.address);
  for (const LabTopology::Device& d : foreign) {
    if (d.subnet == subnet) {
      EXPECT_GE(RowOf(d.ip, d.mac), 0) << d.name << " is not listed";
    }
  }
  for (const Row& row : rows) {
    EXPECT_TRUE(InSubnet(row.address, subnet)) << row.address << " answered";
  }
  const int row = RowOf(fresh.ip, fresh.mac);
  ASSERT_GE(row, 0);

  ReachThroughATemporaryAddress(fresh, row, answered);
}

// A discovery run finds the factory-fresh device on its foreign subnet
// without being told where to look, marks its row as off the adapter's
// networks, and that row's temporary address reaches its page.
TEST_F(WindowArpSweepInTheLab, ADeviceADiscoveryRunFindsOnAForeignSubnetIsReached) {
  const std::vector<LabTopology::Device> foreign = Site().Foreign();
  const auto web = std::find_if(foreign.begin(), foreign.end(), [](const auto& d) { return !d.webTitle.empty(); });
  ASSERT_NE(web, foreign.end()) << "the topology has no foreign device with a web page";
  const LabTopology::Device& fresh = *web;
  // Listening and the factory probe go through the helper, as installed.
  const ScopedVariable helper("VANTREL_ARP_HELPER", VANTREL_ARP_HELPER_PATH);
  RecordingMessagePresenter messages;
  QTest::mouseClick(window_->findChild<QWidget*>(QStringLiteral("BYSCANMETHOD:RADIO3")), Qt::LeftButton);
  ASSERT_EQ(window_->Controller().state.BYSCANMETHOD, 3);
  auto* button = window_->findChild<QPushButton*>(QStringLiteral("STARTBUTTON"));
  ASSERT_TRUE(OnTheLabComputer());
  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return button->text() == QStringLiteral("Start Scan"); }, 60000));
  EXPECT_TRUE(messages.shown.empty()) << "every way of discovery ran: " << messages.shown.size() << " message(s)";
  std::set<std::string> answered;
  for (const Row& row : Rows()) answered.insert(row.address);
  const int row = RowOf(fresh.ip, fresh.mac);
  ASSERT_GE(row, 0) << fresh.name << " was not found";
  const QModelIndex cell = list_->model()->index(row, 0);
  EXPECT_EQ(cell.data(Qt::ForegroundRole).value<QBrush>().color(), DeviceListModel::ForeignColour());
  QTextDocument tip;
  tip.setHtml(cell.data(Qt::ToolTipRole).toString());
  EXPECT_TRUE(tip.toPlainText().contains(QStringLiteral("Not on this adapter's networks")))
      << tip.toPlainText().toStdString();
  ReachThroughATemporaryAddress(fresh, row, answered);
}

}  // namespace
