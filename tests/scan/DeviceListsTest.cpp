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

TEST(DeviceRow, AddressOrderReadsTheAddressAsOneNumberAndPutsRowsWithoutOneLast) {
  std::vector<DeviceRow> rows(5);
  const char* addresses[] = {"10.94.1.5", "", "10.94.0.9", "9.255.255.255", "10.94.0.10"};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (*addresses[i]) rows[i].SetAddress(addresses[i]);
  }
  std::stable_sort(rows.begin(), rows.end(), DeviceRow::InAddressOrder);
  EXPECT_EQ(Addresses(rows), (std::vector<std::string>{"9.255.255.255", "10.94.0.9", "10.94.0.10", "10.94.1.5", ""}));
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

// The lists as they were filed before batches: each answer found by a walk
// over the rows, inserted in its place, its address recounted by another
// walk and the shown list rebuilt. Slow, plainly right: the model the indexed
// lists must agree with.
struct WalkedLists {
  std::vector<DeviceRow> found, fresh, shown;
  unsigned sweep = 0;
  unsigned char showAll = 1;

  bool Visible(const DeviceRow& r) const { return showAll == 1 || r.BYQUARNEL_ITEM == 1; }
  void Rebuild() {
    shown.clear();
    for (const DeviceRow& r : found) {
      if (Visible(r)) shown.push_back(r);
    }
  }
  void Start(bool findNewDevices) {
    ++sweep;
    if (!findNewDevices) found.clear(), shown.clear();
    fresh.clear();
    for (DeviceRow& r : found) r.sharing = 1;
    for (DeviceRow& r : shown) r.sharing = 1;
  }
  void Insert(DeviceRow row) {
    const auto at = std::upper_bound(found.begin(), found.end(), row.DWADDR(),
                                     [](std::uint32_t key, const DeviceRow& r) { return key < r.DWADDR(); });
    found.insert(at, std::move(row));
  }
  bool Recount(const std::string& address) {
    if (address.empty()) return false;
    const auto here = [&](const DeviceRow& r) { return r.sweep == sweep && r.SIPADDRESS == address; };
    const int sharing = static_cast<int>(std::count_if(found.begin(), found.end(), here));
    bool changed = false;
    for (DeviceRow& r : found) {
      if (!here(r) || r.sharing == sharing) continue;
      r.sharing = sharing;
      changed = changed || Visible(r);
    }
    for (DeviceRow& r : fresh) {
      if (r.SIPADDRESS == address) r.sharing = sharing;
    }
    if (changed) Rebuild();
    return changed;
  }
  void File(const std::string& address, const std::string& mac, bool findNewDevices) {
    const auto known =
        std::find_if(found.begin(), found.end(), [&](const DeviceRow& r) { return r.IsDevice(address, mac); });
    if (known == found.end()) {
      DeviceRow row;
      row.SetAddress(address);
      row.SMAC = mac;
      row.sweep = sweep;
      FakeLookup(mac, row);
      if (findNewDevices) fresh.push_back(row);
      const bool visible = Visible(row);
      Insert(std::move(row));
      if (!Recount(address) && visible) Rebuild();
      return;
    }
    if (known->sweep == sweep) return;
    known->sweep = sweep;
    if (known->SIPADDRESS == address) {
      Recount(address);
      return;
    }
    DeviceRow moved = std::move(*known);
    found.erase(known);
    moved.SetAddress(address);
    const bool visible = Visible(moved);
    Insert(std::move(moved));
    if (!Recount(address) && visible) Rebuild();
  }
  void Tell(const std::string& address, const DeviceIdentity& identity) {
    std::vector<std::string> macs;
    for (DeviceRow& r : found) {
      if (r.sweep != sweep || r.SIPADDRESS != address) continue;
      r.identity = identity;
      macs.push_back(r.SMAC);
    }
    for (std::vector<DeviceRow>* list : {&fresh, &shown}) {
      for (DeviceRow& r : *list) {
        if (r.SIPADDRESS == address && std::find(macs.begin(), macs.end(), r.SMAC) != macs.end()) r.identity = identity;
      }
    }
  }
};

std::vector<std::string> Shown(const std::vector<DeviceRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) {
    out.push_back(r.SIPADDRESS + " " + r.SMAC + " " + std::to_string(r.sharing) + " " + r.identity.Best());
  }
  return out;
}

// Answers filed one at a time leave the lists as the walking model does, and
// answers filed in batches (File, then Place once) exactly as one at a time: order, sharing, moves, devices
// without a MAC, the Show All filter, new devices and identities. Until Place,
// FoundDeviceQ and DisplayQ stay as they were shown; the count and NewDeviceQ
// follow every answer.
TEST(DeviceLists, ABatchPlacedOnceEndsAsAnswersFiledOneByOne) {
  struct Answer {
    const char* address;
    const char* mac;
  };
  struct Sweep {
    bool findNewDevices;
    unsigned char showAll;
    std::vector<Answer> answers;
    const char* told;  // an address that tells of itself halfway through, or nullptr
  };
  const Sweep sweeps[] = {
      {false,
       1,
       {{"192.168.1.20", "00:00:00:00:00:20"},
        {"192.168.1.3", "00:00:00:00:00:03"},
        {"192.168.1.100", "00:00:00:00:00:64"},
        {"192.168.1.3", "0A:C5:00:00:00:03"},
        {"192.168.1.7", ""},
        {"192.168.1.7", ""},
        {"192.168.2.3", "00:00:00:00:02:03"},
        {"192.168.1.3", "00:00:00:00:00:03"},
        {"", "00:00:00:00:0F:01"},
        {"", "00:00:00:00:0F:02"},
        {"192.168.1.3", "00:00:00:00:00:33"}},
       "192.168.1.3"},
      {true,
       1,
       {{"192.168.1.9", "00:00:00:00:00:20"},   // moved from .20
        {"192.168.1.20", "00:00:00:00:00:2E"},  // another device where it was
        {"192.168.1.3", "00:00:00:00:00:03"},
        {"192.168.1.3", "0A:C5:00:00:00:3E"},
        {"192.168.1.7", ""},
        {"192.168.1.50", ""},
        {"192.168.1.5", "0A:C5:00:00:00:03"},  // a maker's device moved from .3
        {"192.168.1.5", "00:00:00:00:00:05"},
        {"192.168.1.9", "00:00:00:00:00:20"},
        {"192.168.1.20", "00:00:00:00:00:20"},  // answers at a second address: filed once
        {"", "00:00:00:00:0F:01"},
        {"192.168.1.5", "0A:C5:00:00:00:55"}},
       "192.168.1.5"},
      {true,
       0,
       {{"192.168.1.5", "00:00:00:00:00:05"},  // hidden rows: no rebuild of their own
        {"192.168.1.5", "0A:C5:00:00:00:55"},
        {"192.168.1.6", "00:00:00:00:00:06"},
        {"192.168.1.6", "0A:C5:00:00:00:66"},
        {"192.168.1.4", "00:00:00:00:00:64"},
        {"192.168.1.4", "0A:C5:00:00:00:44"},
        {"192.168.1.7", ""}},
       "192.168.1.6"},
  };
  for (const std::size_t batch : {1u, 2u, 3u, 5u, 100u}) {
    WalkedLists model;
    DeviceLists single(FakeLookup);
    DeviceLists batched(FakeLookup);
    for (const Sweep& sweep : sweeps) {
      model.showAll = single.BYSHOWALL = batched.BYSHOWALL = sweep.showAll;
      model.Start(sweep.findNewDevices);
      single.StartSweep(sweep.findNewDevices);
      batched.StartSweep(sweep.findNewDevices);
      DeviceIdentity told;
      told.Set(DeviceField::Title, "Told");
      for (std::size_t i = 0; i < sweep.answers.size(); ++i) {
        const std::vector<std::string> found = Keys(batched.FoundDeviceQ), shown = Shown(batched.DisplayQ);
        model.File(sweep.answers[i].address, sweep.answers[i].mac, sweep.findNewDevices);
        single.FileAnswer(sweep.answers[i].address, sweep.answers[i].mac, sweep.findNewDevices);
        EXPECT_EQ(Shown(single.FoundDeviceQ), Shown(model.found)) << batch << " " << i;
        EXPECT_EQ(Shown(single.DisplayQ), Shown(model.shown)) << batch << " " << i;
        batched.File(sweep.answers[i].address, sweep.answers[i].mac, sweep.findNewDevices);
        EXPECT_EQ(batched.Count(), single.FoundDeviceQ.size()) << batch << " " << i;
        EXPECT_EQ(Shown(single.NewDeviceQ), Shown(model.fresh)) << batch << " " << i;
        EXPECT_EQ(Shown(batched.NewDeviceQ), Shown(single.NewDeviceQ)) << batch << " " << i;
        const bool tells = sweep.told && i == sweep.answers.size() / 2;
        if (tells) {
          model.Tell(sweep.told, told);
          single.SetIdentity(sweep.told, told);
          batched.SetIdentity(sweep.told, told);
        }
        if ((i + 1) % batch != 0 && i + 1 != sweep.answers.size()) {
          // The rows and their order stay; what they say may follow at once.
          EXPECT_EQ(Keys(batched.FoundDeviceQ), found) << batch << " " << i;
          if (!tells) {
            EXPECT_EQ(Shown(batched.DisplayQ), shown) << batch << " " << i;
          }
          continue;
        }
        batched.Place();
        EXPECT_EQ(Shown(batched.FoundDeviceQ), Shown(single.FoundDeviceQ)) << batch << " " << i;
        EXPECT_EQ(Shown(batched.DisplayQ), Shown(single.DisplayQ)) << batch << " " << i;
        EXPECT_FALSE(batched.Place()) << "nothing new to show";
      }
      EXPECT_EQ(Shown(batched.NewDeviceQ), Shown(single.NewDeviceQ)) << batch;
    }
  }
}

// The shown list is rebuilt once for a whole batch, never per answer: its
// rows stay where they were while a forged flood's answers are filed.
TEST(DeviceLists, TheShownListIsRebuiltOncePerBatch) {
  DeviceLists lists(FakeLookup);
  lists.StartSweep(false);
  lists.FileAnswer("10.0.0.1", "00:00:00:00:00:01", false);
  const DeviceRow* shown = lists.DisplayQ.data();
  const DeviceRow* found = lists.FoundDeviceQ.data();
  for (int host = 1; host <= 254; ++host) {
    for (int i = 0; i < 64; ++i) {
      char mac[18];
      std::snprintf(mac, sizeof mac, "02:FA:00:00:%02X:%02X", host, i);
      lists.File("10.0.0." + std::to_string(host), mac, false);
    }
  }
  EXPECT_EQ(lists.DisplayQ.data(), shown);
  EXPECT_EQ(lists.FoundDeviceQ.data(), found);
  EXPECT_EQ(lists.DisplayQ.size(), 1u);
  EXPECT_EQ(lists.Count(), 1u + 254u * 64u);
  EXPECT_TRUE(lists.Place());
  ASSERT_EQ(lists.DisplayQ.size(), 1u + 254u * 64u);
  EXPECT_EQ(lists.DisplayQ[0].sharing, 65);
  EXPECT_EQ(lists.DisplayQ.back().SMAC, "02:FA:00:00:FE:3F");
  EXPECT_EQ(lists.DisplayQ.back().sharing, 64);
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

// A way of discovery hears a device by its address alone, before or after the
// sweep's own answer with its MAC: one row either way, with the MAC. Two
// devices answering at one address are still two.
TEST(DeviceLists, ADeviceHeardWithoutItsMacAndAnsweringWithItIsOneRow) {
  const auto rows = [](const std::vector<DeviceRow>& q) {
    std::vector<std::string> out;
    for (const DeviceRow& r : q) out.push_back(r.SIPADDRESS + " " + r.SMAC + " " + r.SVENDOR);
    return out;
  };
  DeviceLists lists(FakeLookup);
  lists.StartSweep(false);
  lists.FileAnswer("10.0.0.7", "0A:C5:00:00:00:07", false);
  lists.FileAnswer("10.0.0.7", "", false);  // heard afterwards
  lists.FileAnswer("10.0.0.9", "", false);  // heard first
  lists.FileAnswer("10.0.0.9", "00:00:00:00:00:09", false);
  lists.FileAnswer("10.0.0.9", "00:00:00:00:00:99", false);  // a second device at .9
  const std::vector<std::string> expected = {"10.0.0.7 0A:C5:00:00:00:07 ** Maker **",
                                             "10.0.0.9 00:00:00:00:00:09 Vendor of 00:00:00:00:00:09",
                                             "10.0.0.9 00:00:00:00:00:99 Vendor of 00:00:00:00:00:99"};
  EXPECT_EQ(rows(lists.FoundDeviceQ), expected);
  EXPECT_EQ(rows(lists.DisplayQ), expected);
  EXPECT_EQ(lists.Count(), 3u);

  // Looking for new devices: the new list names it with its MAC too.
  lists.StartSweep(true);
  lists.FileAnswer("10.0.0.12", "", true);
  lists.FileAnswer("10.0.0.12", "0A:C5:00:00:00:12", true);
  EXPECT_EQ(rows(lists.NewDeviceQ), std::vector<std::string>{"10.0.0.12 0A:C5:00:00:00:12 ** Maker **"});
  EXPECT_EQ(lists.Count(), 4u);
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

namespace {
std::vector<std::string> RowKeys(const std::vector<DeviceRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.SIPADDRESS + "|" + r.SMAC + "|" + r.SVENDOR);
  return out;
}

// Across sweeps that look for new devices: a device filed by its address
// alone takes the MAC it is later heard with and stays one row, not new; one
// heard by its MAC alone keeps the address it had; rows without an IPv4
// address come after the others.
TEST(DeviceLists, AddressesAndMacsHeardApartMakeOneRow) {
  DeviceLists lists(FakeLookup);
  lists.StartSweep(true);
  lists.FileAnswer("10.1.0.9", "", true);                    // answered without a MAC
  lists.FileAnswer("10.1.0.20", "00:00:00:00:00:20", true);  // a row with both
  lists.FileAnswer("", "00:00:00:00:00:30", true);           // heard by its MAC alone
  EXPECT_EQ(RowKeys(lists.DisplayQ),
            (std::vector<std::string>{"10.1.0.9||", "10.1.0.20|00:00:00:00:00:20|Vendor of 00:00:00:00:00:20",
                                      "|00:00:00:00:00:30|Vendor of 00:00:00:00:00:30"}));
  lists.StartSweep(true);
  lists.FileAnswer("10.1.0.9", "00:00:00:00:00:09", true);
  lists.FileAnswer("", "00:00:00:00:00:20", true);
  lists.FileAnswer("10.1.0.5", "00:00:00:00:00:30", true);
  EXPECT_EQ(RowKeys(lists.DisplayQ),
            (std::vector<std::string>{"10.1.0.5|00:00:00:00:00:30|Vendor of 00:00:00:00:00:30",
                                      "10.1.0.9|00:00:00:00:00:09|Vendor of 00:00:00:00:00:09",
                                      "10.1.0.20|00:00:00:00:00:20|Vendor of 00:00:00:00:00:20"}));
  EXPECT_TRUE(lists.NewDeviceQ.empty());
  EXPECT_EQ(lists.Count(), 3u);
}
}  // namespace
