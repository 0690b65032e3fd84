#include <gtest/gtest.h>

#include <algorithm>

#include "scan/DeviceLists.h"

namespace {
// Maker devices are those whose MAC starts 0A:C5; everything else is ordinary.
void FakeLookup(const std::string& mac, DeviceRow& row) {
  if (mac.rfind("0A:C5", 0) == 0) {
    row.SVENDOR = "** Maker **";
    row.BYQUARNEL_ITEM = 1;
    row.STYLE_COLUMN1 = row.STYLE_COLUMN2 = row.STYLE_COLUMN3 = 3;
  } else if (!mac.empty()) {
    row.SVENDOR = "Vendor of " + mac;
  }
}

std::vector<std::string> Addresses(const std::vector<DeviceRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.SIPADDRESS);
  return out;
}

TEST(DeviceLists, RowsAreKeptInAddressOrder) {
  DeviceLists lists(FakeLookup);
  lists.StartSweep(false);
  lists.FileAnswer("192.168.1.20", "00:00:00:00:00:20", false);
  lists.FileAnswer("192.168.1.3", "00:00:00:00:00:03", false);
  lists.FileAnswer("192.168.1.100", "00:00:00:00:00:64", false);
  EXPECT_EQ(Addresses(lists.FoundDeviceQ), (std::vector<std::string>{"192.168.1.3", "192.168.1.20", "192.168.1.100"}));
  EXPECT_EQ(Addresses(lists.DisplayQ), Addresses(lists.FoundDeviceQ));
  EXPECT_EQ(lists.FoundDeviceQ[0].SVENDOR, "Vendor of 00:00:00:00:00:03");

  // The key weighs the last octet most: another block's .3 sorts before this block's .20.
  lists.FileAnswer("192.168.2.3", "00:00:00:00:02:03", false);
  EXPECT_EQ(Addresses(lists.FoundDeviceQ),
            (std::vector<std::string>{"192.168.1.3", "192.168.2.3", "192.168.1.20", "192.168.1.100"}));
}

TEST(DeviceRow, TheSortKeyHoldsTheFirstOctetInItsLowestByte) {
  const struct {
    const char* address;
    std::uint32_t key;
  } cases[] = {{"10.77.0.2", 0x02004D0Au}, {"192.168.1.254", 0xFE01A8C0u}, {"0.0.0.0", 0u}, {"1.0.0.0", 1u}};
  for (const auto& c : cases) {
    DeviceRow row;
    row.SetAddress(c.address);
    EXPECT_EQ(row.DWADDR(), c.key) << c.address;
  }
}

TEST(DeviceLists, ShowAllFilterKeepsOnlyMakerRows) {
  DeviceLists lists(FakeLookup);
  lists.BYSHOWALL = 0;
  lists.StartSweep(false);
  EXPECT_FALSE(lists.FileAnswer("10.0.0.5", "00:11:22:33:44:55", false));  // hidden: no rebuild
  EXPECT_TRUE(lists.DisplayQ.empty());
  EXPECT_TRUE(lists.FileAnswer("10.0.0.9", "0A:C5:D2:E0:00:09", false));
  EXPECT_EQ(Addresses(lists.DisplayQ), std::vector<std::string>{"10.0.0.9"});
  lists.BYSHOWALL = 1;
  lists.RebuildDisplayQ();
  EXPECT_EQ(lists.DisplayQ.size(), 2u);
}

DeviceRow Row(const char* address, const char* mac, std::uint8_t maker = 0) {
  DeviceRow r;
  r.SetAddress(address);
  r.SMAC = mac;
  r.BYQUARNEL_ITEM = maker;
  return r;
}

std::vector<std::string> Keys(const std::vector<DeviceRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.SIPADDRESS + " " + r.SMAC);
  return out;
}

// What an earlier list knows: a device by its MAC wherever it answers now, one
// without a MAC by its address.
TEST(DeviceLists, NewSinceAnEarlierList) {
  const std::vector<DeviceRow> earlier = {Row("10.0.0.20", "00:00:00:00:00:20"), Row("10.0.0.9", ""),
                                          Row("10.0.0.2", "0A:C5:00:00:00:02", 1), Row("10.0.0.30", "")};
  const std::vector<DeviceRow> now = {
      Row("10.0.0.2", "0A:C5:00:00:00:02", 1),  // answers where it did
      Row("10.0.0.7", "00:00:00:00:00:20"),     // moved from .20: not new
      Row("10.0.0.9", ""),                      // no MAC, same address: known
      Row("10.0.0.20", ""),                     // no MAC where a device with one was: new
      Row("10.0.0.30", "00:00:00:00:00:30"),    // a MAC where a device without one was: new
      Row("10.0.0.3", "0A:C5:00:00:00:03", 1),  // new, listed in address order
      Row("10.0.1.3", "0A:C5:00:00:01:03", 1),  // the key weighs the last octet most: after .0.3
  };
  EXPECT_EQ(Keys(DeviceLists::NewSince(earlier, now)),
            (std::vector<std::string>{"10.0.0.3 0A:C5:00:00:00:03", "10.0.1.3 0A:C5:00:00:01:03", "10.0.0.20 ",
                                      "10.0.0.30 00:00:00:00:00:30"}));
  // Nothing earlier: every row is new, by address, equal addresses in their order.
  std::vector<DeviceRow> shared = now;
  shared.push_back(Row("10.0.0.3", "00:00:00:00:00:33"));
  EXPECT_EQ(Keys(DeviceLists::NewSince({}, shared)),
            (std::vector<std::string>{"10.0.0.2 0A:C5:00:00:00:02", "10.0.0.3 0A:C5:00:00:00:03",
                                      "10.0.0.3 00:00:00:00:00:33", "10.0.1.3 0A:C5:00:00:01:03",
                                      "10.0.0.7 00:00:00:00:00:20", "10.0.0.9 ", "10.0.0.20 ",
                                      "10.0.0.30 00:00:00:00:00:30"}));
  EXPECT_TRUE(DeviceLists::NewSince(earlier, {}).empty());
  // The rows are returned whole: what the sweep learnt of them stays.
  std::vector<DeviceRow> learnt = {Row("10.0.0.40", "00:00:00:00:00:40")};
  learnt[0].identity.Set(DeviceField::Title, "Lab device");
  learnt[0].sharing = 2;
  const auto fresh = DeviceLists::NewSince(earlier, learnt);
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_EQ(fresh[0].identity.Get(DeviceField::Title), "Lab device");
  EXPECT_EQ(fresh[0].sharing, 2);
}

// The one answer to "new since": the rows a sweep filed with "Look for New
// Devices" ticked after an earlier sweep are those NewSince finds.
TEST(DeviceLists, NewSinceAgreesWithLookingForNewDevices) {
  DeviceLists lists(FakeLookup);
  lists.StartSweep(false);
  lists.FileAnswer("10.0.0.1", "00:00:00:00:00:01", false);
  lists.FileAnswer("10.0.0.2", "00:00:00:00:00:02", false);
  lists.FileAnswer("10.0.0.5", "", false);
  const std::vector<DeviceRow> earlier = lists.DisplayQ;

  DeviceLists fresh(FakeLookup);
  lists.StartSweep(true);
  fresh.StartSweep(false);
  const std::pair<const char*, const char*> answers[] = {
      {"10.0.0.9", "00:00:00:00:00:02"}, {"10.0.0.5", ""},
      {"10.0.0.4", "0A:C5:00:00:00:04"}, {"10.0.0.6", ""},
      {"10.0.0.1", "00:00:00:00:00:01"}, {"10.0.0.3", "00:00:00:00:00:03"}};
  for (const auto& [address, mac] : answers) {
    lists.FileAnswer(address, mac, true);
    fresh.FileAnswer(address, mac, false);
  }
  std::vector<DeviceRow> looked = lists.NewDeviceQ;
  std::stable_sort(looked.begin(), looked.end(),
                   [](const DeviceRow& a, const DeviceRow& b) { return a.DWADDR() < b.DWADDR(); });
  EXPECT_EQ(Keys(DeviceLists::NewSince(earlier, fresh.DisplayQ)), Keys(looked));
  EXPECT_EQ(Keys(looked),
            (std::vector<std::string>{"10.0.0.3 00:00:00:00:00:03", "10.0.0.4 0A:C5:00:00:00:04", "10.0.0.6 "}));
}

TEST(DeviceLists, DevicesWithoutMacAreKeptApartByAddress) {
  DeviceLists lists(FakeLookup);
  lists.StartSweep(false);
  lists.FileAnswer("10.78.0.10", "", false);
  lists.FileAnswer("10.78.0.11", "", false);
  lists.FileAnswer("10.78.0.10", "", false);  // the same device again: one row
  EXPECT_EQ(Addresses(lists.FoundDeviceQ), (std::vector<std::string>{"10.78.0.10", "10.78.0.11"}));
  EXPECT_EQ(lists.FoundDeviceQ[0].SVENDOR, "");
}

// What a device tells of itself goes to its rows of this sweep in every list,
// whichever way each list came by its copy; rows are neither added nor moved.
TEST(DeviceLists, AnIdentityFillsTheRowsThatAnsweredInThisSweep) {
  DeviceLists lists(FakeLookup);
  lists.StartSweep(false);
  lists.FileAnswer("10.0.0.7", "00:00:00:00:00:07", false);
  lists.FileAnswer("10.0.0.20", "00:00:00:00:00:20", false);
  DeviceIdentity first;
  first.Set(DeviceField::Title, "First");
  EXPECT_TRUE(lists.SetIdentity("10.0.0.20", first));

  lists.StartSweep(true);
  lists.FileAnswer("10.0.0.20", "0A:C5:00:00:00:2E", true);               // another device at .20; the first is silent
  EXPECT_FALSE(lists.FileAnswer("10.0.0.7", "00:00:00:00:00:07", true));  // answers again: DisplayQ not rebuilt
  DeviceIdentity camera;
  camera.Set(DeviceField::Name, "Gate camera");
  camera.Set(DeviceField::Model, "VX-200");
  EXPECT_TRUE(lists.SetIdentity("10.0.0.7", camera));
  EXPECT_FALSE(lists.SetIdentity("10.0.0.7", camera));  // nothing new
  DeviceIdentity second;
  second.Set(DeviceField::Title, "Second");
  EXPECT_TRUE(lists.SetIdentity("10.0.0.20", second));
  EXPECT_FALSE(lists.SetIdentity("10.0.0.9", second));  // nobody there

  const auto titles = [](const std::vector<DeviceRow>& rows) {
    std::vector<std::string> out;
    for (const DeviceRow& r : rows) out.push_back(r.SIPADDRESS + " " + r.SMAC + " " + r.identity.Best());
    return out;
  };
  const std::vector<std::string> all = {"10.0.0.7 00:00:00:00:00:07 Gate camera (VX-200)",
                                        "10.0.0.20 00:00:00:00:00:20 First", "10.0.0.20 0A:C5:00:00:00:2E Second"};
  EXPECT_EQ(titles(lists.FoundDeviceQ), all);
  EXPECT_EQ(titles(lists.DisplayQ), all);
  EXPECT_EQ(titles(lists.NewDeviceQ), std::vector<std::string>{"10.0.0.20 0A:C5:00:00:00:2E Second"});
}

TEST(DeviceLists, NewDevicesAcrossSweeps) {
  DeviceLists lists(FakeLookup);
  lists.StartSweep(false);
  lists.FileAnswer("10.0.0.1", "00:00:00:00:00:01", false);
  lists.FileAnswer("10.0.0.2", "00:00:00:00:00:02", false);
  EXPECT_TRUE(lists.NewDeviceQ.empty());

  lists.StartSweep(true);  // "Look for New Devices" on: the lists are kept
  EXPECT_EQ(lists.FoundDeviceQ.size(), 2u);
  lists.FileAnswer("10.0.0.3", "00:00:00:00:00:03", true);
  lists.FileAnswer("10.0.0.1", "00:00:00:00:00:01", true);
  lists.FileAnswer("10.0.0.9", "00:00:00:00:00:02", true);  // moved since the first sweep
  lists.FileAnswer("10.0.0.7", "00:00:00:00:00:02", true);  // and answers twice in this sweep
  lists.FileAnswer("10.0.0.3", "00:00:00:00:00:03", true);  // found twice in one sweep: filed once
  EXPECT_EQ(Addresses(lists.NewDeviceQ), std::vector<std::string>{"10.0.0.3"});
  EXPECT_EQ(Addresses(lists.FoundDeviceQ), (std::vector<std::string>{"10.0.0.1", "10.0.0.3", "10.0.0.9"}));
  EXPECT_EQ(Addresses(lists.DisplayQ), Addresses(lists.FoundDeviceQ));

  lists.StartSweep(false);  // box off: everything starts again
  EXPECT_TRUE(lists.FoundDeviceQ.empty());
  EXPECT_TRUE(lists.DisplayQ.empty());
  EXPECT_TRUE(lists.NewDeviceQ.empty());
}
}  // namespace
