/*
 * Checks that kwIPcl adds and removes temporary IPv4 addresses on the lab's eth0 and keeps
 * NEWADDRESSQ in step with what the system really holds. Every test starts from an enumerated
 * adapter list whose current adapter is eth0, then compares the recorded entries, the adapter's
 * own lists and the system's addresses before and after. Adds that are refused, or that are tried
 * without network privileges, must leave no trace. A removal that the system refuses keeps its
 * record, so a later removal with privileges can still clear it.
 */
#include <unistd.h>

#include <string>
#include <vector>

#include "NetLab.h"
#include "net/kwIPcl.h"
#include "support/RecordingMessagePresenter.h"
#include "support/WithoutNetAdmin.h"

namespace {
class AddressesLab : public NetLab {
 protected:
  // Every AddTemporaryAddress call in the tests works on the current adapter, so setup stops here
  // unless enumeration made eth0 current.
  void SetUp() override {
    NetLab::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ip.GetAdapters(1);
    ASSERT_NE(ip.CurrentAdapter(), nullptr);
    ASSERT_EQ(ip.CurrentAdapter()->SZUID, "eth0");
  }

  kwIPcl ip;
};

TEST_F(AddressesLab, AnAddedAddressIsOnTheAdapterUntilRemoved) {
  const auto before = Addresses();
  // The address carries trailing blanks; NEWADDRESSQ keeps the text as it was passed, while
  // IPADDRESSQ gets the trimmed address.
  ASSERT_EQ(ip.AddTemporaryAddress("192.168.77.5  ", "255.255.255.0", 0), 1);
  EXPECT_TRUE(Addresses()["eth0"].count("192.168.77.5/24"));
  ASSERT_EQ(ip.NEWADDRESSQ.size(), 1u);
  EXPECT_EQ(ip.NEWADDRESSQ[0].SIPV4, "192.168.77.5  ");
  EXPECT_EQ(ip.CurrentAdapter()->IPADDRESSQ,
            (std::vector<std::string>{LabSession::Topology().computer.address, "192.168.77.5"}));
  EXPECT_EQ(ip.CurrentAdapter()->PREFIXQ, (std::vector<int>{24, 24}));

  // The adapter's own mask when asked for: 255.255.255.0 here.
  ASSERT_EQ(ip.AddTemporaryAddress("172.20.1.9", "255.0.0.0", 1), 1);
  EXPECT_TRUE(Addresses()["eth0"].count("172.20.1.9/24"));
  // The new subnet is reachable the moment the address is there.
  EXPECT_EQ(ip.NEWADDRESSQ.size(), 2u);

  // A result of 0 here goes with an emptied record and the system's addresses back as they were.
  EXPECT_EQ(ip.RemoveAllAddresses(), 0);
  EXPECT_TRUE(ip.NEWADDRESSQ.empty());
  EXPECT_EQ(Addresses(), before);
  // Removal leaves the adapter's list as it was until the next enumeration.
  EXPECT_EQ(ip.CurrentAdapter()->IPADDRESSQ.size(), 3u);
}

TEST_F(AddressesLab, RemovingWithoutAskingTakesThemAllAway) {
  RecordingMessagePresenter messages;
  const auto before = Addresses();
  ASSERT_EQ(ip.AddTemporaryAddress("192.168.77.5", "255.255.255.0", 0), 1);
  ASSERT_EQ(ip.AddTemporaryAddress("192.168.78.5", "255.255.0.0", 0), 1);
  EXPECT_EQ(ip.RemoveTemporaryAddress(0), 1);  // the prompt's "Delete"
  EXPECT_EQ(ip.NEWADDRESSQ.size(), 1u);
  EXPECT_EQ(ip.NEWADDRESSQ[0].SIPV4, "192.168.78.5");
  // The argument 0 removes the rest without a prompt, and no message is shown.
  ip.RemoveTemporaryAddresses(0);
  EXPECT_TRUE(ip.NEWADDRESSQ.empty());
  EXPECT_EQ(Addresses(), before);
  EXPECT_TRUE(messages.shown.empty());
}

TEST_F(AddressesLab, AnAddressRemovedBehindTheProgramsBackCountsAsRemoved) {
  const auto before = Addresses();
  ASSERT_EQ(ip.AddTemporaryAddress("192.168.77.5", "255.255.255.0", 0), 1);
  ASSERT_EQ(ip.AddTemporaryAddress("192.168.78.5", "255.255.255.0", 0), 1);
  // Somebody else removes them first: nothing is left active, so nothing stays recorded.
  ASSERT_EQ(Lab().Lab({"exec", "ip", "addr", "del", "192.168.77.5/24", "dev", "eth0"}), 0);
  ASSERT_EQ(Lab().Lab({"exec", "ip", "addr", "del", "192.168.78.5/24", "dev", "eth0"}), 0);
  // Removing an address the system no longer holds still reports success and drops its record.
  EXPECT_EQ(ip.RemoveTemporaryAddress(1), 1);  // the prompt's "Delete"
  ip.RemoveAllAddresses();
  EXPECT_TRUE(ip.NEWADDRESSQ.empty());
  EXPECT_EQ(Addresses(), before);
}

TEST_F(AddressesLab, AnAddressTheSystemWillNotRemoveStaysRecorded) {
  ASSERT_EQ(ip.AddTemporaryAddress("192.168.77.5", "255.255.255.0", 0), 1);
  {
    // Network privileges are dropped only inside this scope, so both removals fail and the record
    // stays until the removal after the scope.
    WithoutNetAdmin notElevated;
    ASSERT_TRUE(notElevated.ok());
    EXPECT_EQ(ip.RemoveTemporaryAddress(0), 0);
    ip.RemoveAllAddresses();
  }
  EXPECT_EQ(ip.NEWADDRESSQ.size(), 1u);
  EXPECT_TRUE(Addresses()["eth0"].count("192.168.77.5/24"));
  ip.RemoveAllAddresses();
  EXPECT_TRUE(ip.NEWADDRESSQ.empty());
}

// Each refused add must return 0 and change neither NEWADDRESSQ, the adapter's IPADDRESSQ nor the
// system.
TEST_F(AddressesLab, FailingAddsAreRecordedNowhere) {
  const auto before = Addresses();
  const std::vector<std::string> adapterList = ip.CurrentAdapter()->IPADDRESSQ;
  const struct {
    std::string address;
    const char* mask;
  } refused[] = {
      {"192.168.77.5", "255.0.255.0"},                             // a mask with a hole
      {"192.168.77.5", "0.0.0.0"},                                 // everything this adapter's subnet
      {LabSession::Topology().computer.address, "255.255.255.0"},  // already there
      {"127.0.0.9", "255.0.0.0"},                                  // loopback
      {"224.0.0.9", "255.255.255.0"},                              // multicast
  };
  for (const auto& r : refused)
    EXPECT_EQ(ip.AddTemporaryAddress(r.address, r.mask, 0), 0) << r.address << " " << r.mask;
  {
    WithoutNetAdmin notElevated;
    ASSERT_TRUE(notElevated.ok());
    // The text is valid, so only the missing privileges make this add fail.
    EXPECT_EQ(ip.AddTemporaryAddress("192.168.77.5", "255.255.255.0", 0), 0);
  }
  EXPECT_TRUE(ip.NEWADDRESSQ.empty());
  EXPECT_EQ(ip.CurrentAdapter()->IPADDRESSQ, adapterList);
  EXPECT_EQ(Addresses(), before);
}

// Each text is tried once as the address and once as the mask, with the other argument valid, so a
// rejection can only come from that text.
TEST_F(AddressesLab, HostileTextAddsNothing) {
  const auto before = Addresses();
  const std::vector<std::string> hostile = {
      "",
      std::string(300, 'a'),
      std::string(300, '1'),
      "192.168.77.5" + std::string(288, '0'),
      "\xc3\xa9\xe2\x82\xac\xff",
      "1.2.3.4.5",
      "999.1.1.1",
      std::string("192.168.77.5\0", 13),
      LabSession::Topology().names.front().name + std::string(1, '\0'),
  };
  for (const std::string& text : hostile) {
    EXPECT_EQ(ip.AddTemporaryAddress(text, "255.255.255.0", 0), 0) << text.size() << " bytes as address";
    EXPECT_EQ(ip.AddTemporaryAddress("192.168.77.5", text, 0), 0) << text.size() << " bytes as mask";
  }
  EXPECT_TRUE(ip.NEWADDRESSQ.empty());
  EXPECT_EQ(Addresses(), before);
}
}  // namespace
