// Writes a picture of each secondary window, as it looks under the offscreen
// platform with the machine's fonts, into the folder given (docs/screenshots).
// A program, not a test: nothing here touches the network or the system.
//   windows_screenshots FOLDER
#include <QApplication>
#include <QLineEdit>
#include <QPixmap>
#include <QTabWidget>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "net/kwIPcl.h"
#include "windows/AboutWindow.h"
#include "windows/AdvancedSettingsWindow.h"
#include "windows/FirewallRulesWindow.h"
#include "windows/HelpPictureWindow.h"
#include "windows/NewDevicesWindow.h"
#include "windows/RemoveAddressesWindow.h"

namespace {
// Set once by main and read by Save for every picture; failures decides the exit code.
std::string folder;
int failures = 0;

// Shows the window and processes events so layout and painting settle before grab. A failed write
// is counted and reported, but the run goes on; hiding afterwards keeps earlier windows out of
// later pictures.
void Save(QWidget& window, const char* name) {
  window.show();
  QApplication::processEvents();
  const QString path = QString::fromStdString(folder + "/" + name + ".png");
  if (!window.grab().save(path)) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    ++failures;
  } else {
    std::printf("%s\n", qPrintable(path));
  }
  window.hide();
}

// Unlike the test helper, the vendor text is left unpadded.
DeviceRow Row(const char* address, const char* mac, const char* description, long style) {
  DeviceRow row;
  row.SetAddress(address);
  row.SMAC = mac;
  row.SVENDOR = description;
  row.STYLE_COLUMN1 = row.STYLE_COLUMN2 = row.STYLE_COLUMN3 = style;
  return row;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: windows_screenshots FOLDER\n");
    return 2;
  }
  folder = argv[1];
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // The help window writes its picture to the private folder; keep it out of the user's.
  const std::string scratch = folder + "/.scratch";
  ::setenv("XDG_RUNTIME_DIR", scratch.c_str(), 1);
  // Created only after the environment is set, so Qt picks up the offscreen platform, unless the
  // caller chose another, and the scratch runtime folder.
  QApplication app(argc, argv);

  kwIPcl network;
  AdapterEntry adapter;
  adapter.SZNAME = adapter.SZUID = "eth0";
  adapter.SZIPADDRESS = "10.77.0.2";
  adapter.SZSUBNETMASK = "255.255.255.0";
  adapter.IPADDRESSQ = {"10.77.0.2"};
  network.ADAPTERQ.push_back(adapter);
  (void)network.SelectAdapter(0);

  // One picture per entry. elevated answers the elevation check, and the last entry shows the
  // information tab without admin rights.
  const struct {
    int elevated;
    int tab;
    const char* name;
  } advanced[] = {{1, AdvancedSettingsWindow::kInformation, "advanced-settings-information"},
                  {1, AdvancedSettingsWindow::kCameras, "advanced-settings-cameras"},
                  {1, AdvancedSettingsWindow::kSendoras, "advanced-settings-sendoras"},
                  {1, AdvancedSettingsWindow::kFirewall, "advanced-settings-firewall"},
                  {0, AdvancedSettingsWindow::kInformation, "advanced-settings-without-admin-rights"}};
  for (const auto& shot : advanced) {
    const int elevated = shot.elevated;
    // Installed before each window is built, so every picture gets its own answer.
    AdvancedSettingsWindow::SetElevationCheck([elevated] { return elevated; });
    AdvancedSettingsWindow window(network);
    // Chooses the tab through the window's SHEET1 tab widget.
    window.findChild<QTabWidget*>(QStringLiteral("SHEET1"))->setCurrentIndex(shot.tab);
    Save(window, shot.name);
  }

  std::vector<DeviceRow> found = {Row("10.77.0.22", "00:1B:C5:00:3A:22", "MicroSigns Technologies Inc", 1),
                                  Row("10.77.0.11", "0A:C5:D2:E1:00:11", "** Sendora **", 2),
                                  Row("10.77.0.12", "0A:C5:D2:E2:00:12", "** Visorn/Lumarc Intelligent Camera **", 3),
                                  Row("10.77.0.12", "0A:C5:D2:E2:00:13", "** Visorn/Lumarc Intelligent Camera **", 3)};
  found[2].sharing = found[3].sharing = 2;  // two cameras on one factory address
  NewDevicesWindow newDevices(found);
  Save(newDevices, "new-devices");

  AboutWindow about(nullptr, "ARP questions are asked with a packet socket on eth0");
  Save(about, "about");
  {
    HelpPictureWindow help("~Vantrel-Help-Screen.png");
    Save(help, "help-sendora");
  }
  {
    HelpPictureWindow help("~Vantrel-Help-Screen-Lumarc.png");
    Save(help, "help-lumarc");
  }

  // The temporary addresses exist only for the remove-addresses picture and are cleared
  // afterwards.
  network.NEWADDRESSQ = {TemporaryAddress{"192.168.10.2", {}}, TemporaryAddress{"192.168.1.2", {}}};
  RemoveAddressesWindow remove(network);
  Save(remove, "remove-temporary-addresses");
  network.NEWADDRESSQ.clear();

  FirewallRulesWindow rules(
      "table inet vantrel {\n\tchain input {\n\t\ttype filter hook input priority filter; policy accept;\n"
      "\t\ticmp type echo-request counter packets 1 bytes 84 accept comment \"Ping\"\n\t}\n}\n");
  Save(rules, "firewall-rules");
  // Exit 0 when every picture was written, 1 when any failed, and 2 for wrong usage.
  return failures == 0 ? 0 : 1;
}
