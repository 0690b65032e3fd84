// Start address and count as the adapter, the address and the start field give them.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTest>

#include "WindowHarness.h"
#include "scan/SweepController.h"
#include "windows/AboutWindow.h"

namespace {

// Holds the start address text and the address count as one pair, so that the shown values can be
// compared with the expected ones in a single step.
struct Range {
  std::string start;
  int count;
};

Range Shown(WindowHarness& harness) {
  return {harness.Control<QLineEdit>("SADDRESS_INPUT")->text().toStdString(),
          harness.Control<QSpinBox>("DWADDRESSES")->value()};
}

// Checks the two controls first and then the controller's SweepState. A control that changes
// without updating the state fails the second pair of checks. The why text is attached to every
// failure to name the step.
void ExpectRange(WindowHarness& harness, const std::string& start, int count, const std::string& why) {
  const Range shown = Shown(harness);
  EXPECT_EQ(shown.start, start) << why;
  EXPECT_EQ(shown.count, count) << why;
  // The sweep reads the very values the window shows.
  const SweepState& state = harness.Window().Controller().state;
  EXPECT_EQ(state.SADDRESS_INPUT, start) << why;
  EXPECT_EQ(state.DWADDRESSES, count) << why;
}

void Choose(QComboBox* combo, int position) {
  // The index is set before activated is emitted, so that anything handling activated already
  // reads the new current item.
  combo->setCurrentIndex(position);
  emit combo->activated(position);  // as a person's choice, not the program's
}

// Item texts are collected in combo order, so the comparisons also check the order of the lists.
QStringList Items(const QComboBox* combo) {
  QStringList items;
  for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
  return items;
}

TEST(MainWindowRange, FirstAdapterProposesItsBlock) {
  WindowHarness harness;
  ExpectRange(harness, "192.168.1.1", 254, "opening");
  EXPECT_EQ(Items(harness.Control<QComboBox>("SADAPTER_NAME")),
            (QStringList{QStringLiteral("Office LAN"), QStringLiteral("Camera switch"), QStringLiteral("Unplugged")}));
  EXPECT_EQ(Items(harness.Control<QComboBox>("SADAPTER_ADDRESS")),
            (QStringList{QStringLiteral("192.168.1.20"), QStringLiteral("10.0.0.7")}));
  EXPECT_EQ(harness.Control<QComboBox>("SADAPTER_ADDRESS")->currentText(), QStringLiteral("192.168.1.20"));
  EXPECT_EQ(harness.Window().Controller().state.SADAPTER_NAME, "Office LAN");
}

// The sweep asks on the chosen adapter's system name, not the name shown, and
// the About box tells how ARP questions are asked there.
TEST(MainWindowRange, TheChosenAdaptersSystemNameGoesToTheSweepAndTheAboutBox) {
  WindowHarness harness;
  harness.Show();
  std::vector<QString> aboutLines;
  // This is called for each dialog the window runs. Only About windows add their ARP line, so the
  // order of the list follows the two clicks.
  harness.inWindow = [&aboutLines](QDialog& dialog) {
    if (auto* about = qobject_cast<AboutWindow*>(&dialog)) aboutLines.push_back(about->ArpLine());
  };
  const SweepState& state = harness.Window().Controller().state;
  EXPECT_EQ(state.SADAPTER_NAME, "Office LAN");
  EXPECT_EQ(state.SADAPTER_INTERFACE, "eth0");
  harness.Control<QPushButton>("ABOUTBUTTON")->click();
  Choose(harness.Control<QComboBox>("SADAPTER_NAME"), 1);
  EXPECT_EQ(state.SADAPTER_NAME, "Camera switch");
  EXPECT_EQ(state.SADAPTER_INTERFACE, "eth1");
  harness.Control<QPushButton>("ABOUTBUTTON")->click();
  EXPECT_EQ(aboutLines, (std::vector<QString>{QStringLiteral("ARP questions: none from this test probe on eth0"),
                                              QStringLiteral("ARP questions: none from this test probe on eth1")}));

  // With an empty adapter list, the interface name stays empty.
  WindowHarness none(std::vector<AdapterEntry>{});
  EXPECT_EQ(none.Window().Controller().state.SADAPTER_INTERFACE, "");
}

TEST(MainWindowRange, NoAdapterStartsAtZeroBlock) {
  WindowHarness harness(std::vector<AdapterEntry>{});
  ExpectRange(harness, "0.0.0.1", 254, "no adapter");
  EXPECT_EQ(harness.Control<QComboBox>("SADAPTER_NAME")->count(), 0);
  EXPECT_EQ(harness.Control<QComboBox>("SADAPTER_ADDRESS")->count(), 0);
}

TEST(MainWindowRange, ChoicesAndEditsInTurn) {
  WindowHarness harness;
  harness.Show();
  auto* adapters = harness.Control<QComboBox>("SADAPTER_NAME");
  auto* addresses = harness.Control<QComboBox>("SADAPTER_ADDRESS");
  auto* start = harness.Control<QLineEdit>("SADDRESS_INPUT");
  const struct {
    const char* step;
    std::function<void()> act;
    const char* start;
    int count;
  } steps[] = {
      {"second address of the adapter", [&] { Choose(addresses, 1); }, "10.0.0.1", 254},
      {"typed start", [&] { Type(start, QStringLiteral("10.0.0.100")); }, "10.0.0.100", 154},
      {"typed start at .254", [&] { Type(start, QStringLiteral("10.0.0.254")); }, "10.0.0.254", 0},
      {"typed start at .255", [&] { Type(start, QStringLiteral("10.0.0.255")); }, "10.0.0.255", -1},
      {"typed start with one dot", [&] { Type(start, QStringLiteral("10.5")); }, "10.5", 249},
      {"another adapter", [&] { Choose(adapters, 1); }, "172.16.5.1", 254},
      {"an adapter without an address changes nothing", [&] { Choose(adapters, 2); }, "172.16.5.1", 254},
      {"back to the first adapter", [&] { Choose(adapters, 0); }, "192.168.1.1", 254},
  };
  for (const auto& s : steps) {
    s.act();
    ExpectRange(harness, s.start, s.count, s.step);
  }
  // Going back to the first adapter selects its first address again, even though the second
  // address was chosen earlier.
  EXPECT_EQ(addresses->currentText(), QStringLiteral("192.168.1.20"));
}

// Pressing Return and then moving focus away, without changing the text, must leave the proposed
// start and the count of 254 as they were.
TEST(MainWindowRange, LeavingTheStartFieldUntouchedKeepsTheCount) {
  WindowHarness harness;
  harness.Show();
  auto* start = harness.Control<QLineEdit>("SADDRESS_INPUT");
  start->setFocus();
  QTest::keyClick(start, Qt::Key_Return);
  harness.Control("STARTBUTTON")->setFocus();
  ExpectRange(harness, "192.168.1.1", 254, "no edit");
}

TEST(MainWindowRange, CountTypedIsOneTo254) {
  WindowHarness harness;
  auto* count = harness.Control<QSpinBox>("DWADDRESSES");
  const struct {
    int typed;
    int kept;
  } cases[] = {{20, 20}, {254, 254}, {1, 1}, {0, 1}, {-1, 1}};
  for (const auto& c : cases) {
    // setValue keeps the value within the spin box's range, so 0 and -1 become 1. The controller's
    // state must hold the clamped value, not the typed one.
    count->setValue(c.typed);
    EXPECT_EQ(count->value(), c.kept) << c.typed;
    EXPECT_EQ(harness.Window().Controller().state.DWADDRESSES, c.kept) << c.typed;
  }
}

TEST(MainWindowRange, MethodAndNewDevicesFollowTheirControls) {
  WindowHarness harness;
  harness.Show();
  // state is a reference to the controller's own state, so each click is visible in it at once.
  const SweepState& state = harness.Window().Controller().state;
  EXPECT_EQ(state.BYSCANMETHOD, 1);
  QTest::mouseClick(harness.Control("BYSCANMETHOD:RADIO2"), Qt::LeftButton);
  EXPECT_EQ(state.BYSCANMETHOD, 2);
  QTest::mouseClick(harness.Control("BYSCANMETHOD:RADIO3"), Qt::LeftButton);
  EXPECT_EQ(state.BYSCANMETHOD, 3);
  QTest::mouseClick(harness.Control("BYSCANMETHOD:RADIO1"), Qt::LeftButton);
  EXPECT_EQ(state.BYSCANMETHOD, 1);
  EXPECT_EQ(state.BYFINDNEWDEVICES, 0);
  QTest::mouseClick(harness.Control("BYFINDNEWDEVICES"), Qt::LeftButton);
  EXPECT_EQ(state.BYFINDNEWDEVICES, 1);
}

// "Find devices on any subnet" on an adapter without an IPv4 address: no
// worker at all (the probe is never asked), the ways of discovery alone, and
// the Start button back once they are done. What they hear fills the list,
// an IPv6 address where there is no IPv4 one.
TEST(MainWindowRange, FindingDevicesOnAnySubnetNeedsNoIpv4Address) {
  // This is a single adapter with no IPv4 address and the interface eth5, so the address combo is
  // empty and shows only its placeholder.
  WindowHarness harness({WindowHarness::Adapter("Camera switch", {}, "eth5")});
  harness.Show();
  EXPECT_EQ(harness.Control<QComboBox>("SADAPTER_ADDRESS")->placeholderText().toStdString(), "no IPv4 address");
  QTest::mouseClick(harness.Control("BYSCANMETHOD:RADIO3"), Qt::LeftButton);
  auto* start = harness.Control<QPushButton>("STARTBUTTON");
  QTest::mouseClick(start, Qt::LeftButton);
  // The harness's identity records the sweep plan it was asked for. The count is 0 because there
  // is no address block to sweep, and only discovery runs.
  ASSERT_EQ(harness.identity.sweeps, 1);
  EXPECT_TRUE(harness.identity.plan.discover);
  EXPECT_EQ(harness.identity.plan.adapter, "eth5");
  EXPECT_EQ(harness.identity.plan.count, 0);
  EXPECT_EQ(harness.Window().Controller().LastSweep().started, 0);
  EXPECT_FALSE(start->isEnabled());
  // The sighting has no IPv4 address, only an IPv6 address and a MAC. The list's first column must
  // fall back to the IPv6 address.
  DeviceSighting heard{"", "fe80::2aa:ff:fe00:1", "00:AA:00:00:00:01", {}};
  heard.facts.Set(DeviceField::Ipv6, heard.ipv6);
  heard.facts.AddMethod("IPv6 echo");
  // This delivers the sighting through the same callback that discovery uses, as if a device had
  // been heard.
  harness.identity.found(heard);
  ASSERT_EQ(harness.List()->model()->rowCount(), 1);
  EXPECT_EQ(harness.List()->model()->index(0, 0).data().toString().toStdString(), "fe80::2aa:ff:fe00:1");
  // Signalling that discovery is finished is what gives back the Start button and its label.
  harness.identity.done();
  EXPECT_TRUE(start->isEnabled());
  EXPECT_EQ(start->text().toStdString(), "Start Scan");
}

}  // namespace
