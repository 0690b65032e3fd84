// The parts both front ends make their sweep from: a stand-in a test brings
// always wins over the real probe (a real one would reach the network), and
// the vendor table the rows are labelled from is unpacked with the parts and
// deleted with them. Nothing here probes: no sweep is started.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/SweepParts.h"
#include "discovery/IdentityProbe.h"
#include "discovery/NetworkIdentityProbe.h"
#include "scan/DeviceRow.h"
#include "scan/NetworkScanProbe.h"
#include "scan/ScanProbe.h"
#include "support/RecordingMessagePresenter.h"
#include "support/ScopedVariable.h"
#include "support/ScratchFolder.h"
#include "toolkit/kwTools.h"
#include "vendors/VendorTableFile.h"

namespace {

class StandInProbe : public ScanProbe {
 public:
  bool Ping(const char*, MacList&, int&) override { return false; }
  bool Arp(const char*, MacList&, int&) override { return false; }
};

class StandInIdentity : public IdentityProbe {
 public:
  void BeginSweep(const DiscoveryPlan&, Events) override {}
  void Ask(const std::string&) override {}
  void SweepAnswered() override {}
  bool Busy() const override { return false; }
  void Abandon() override {}
};

enum class Made { StandIn, Real, None };

TEST(SweepParts, StandInsWinOverTheRealProbes) {
  const struct {
    bool probe;     // a stand-in probe is brought
    bool identity;  // a stand-in identity is brought
    bool askDevices;
    Made madeProbe;
    Made madeIdentity;
  } cases[] = {
      {false, false, true, Made::Real, Made::Real},   {true, true, true, Made::StandIn, Made::StandIn},
      {true, false, true, Made::StandIn, Made::Real}, {false, true, true, Made::Real, Made::StandIn},
      {false, false, false, Made::Real, Made::None},  {true, true, false, Made::StandIn, Made::None},
  };
  RecordingMessagePresenter messages;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "probe " << c.probe << ", identity " << c.identity << ", ask " << c.askDevices);
    StandInProbe probe;
    StandInIdentity identity;
    const SweepParts parts({.probe = c.probe ? &probe : nullptr,
                            .identity = c.identity ? &identity : nullptr,
                            .askDevices = c.askDevices});
    if (c.madeProbe == Made::StandIn) EXPECT_EQ(&parts.Probe(), &probe);
    else EXPECT_NE(dynamic_cast<NetworkScanProbe*>(&parts.Probe()), nullptr);
    switch (c.madeIdentity) {
      case Made::StandIn:
        EXPECT_EQ(parts.Identity(), &identity);
        break;
      case Made::Real:
        EXPECT_NE(dynamic_cast<NetworkIdentityProbe*>(parts.Identity()), nullptr);
        break;
      case Made::None:
        EXPECT_EQ(parts.Identity(), nullptr);
        break;
    }
  }
}

TEST(SweepParts, LabelRowsFromATableDeletedWithThem) {
  const ScratchFolder scratch;
  const ScopedVariable runtime("XDG_RUNTIME_DIR", scratch.Path());
  RecordingMessagePresenter messages;
  const std::filesystem::path table = scratch / ("vantrel/" + std::string(VendorTableFile::kFileName));
  StandInProbe probe;
  {
    const SweepParts parts({.probe = &probe, .askDevices = false});
    ASSERT_TRUE(std::filesystem::is_regular_file(table));
    DeviceRow row;
    parts.VendorRows()("00:1A:2B:3C:4D:5E", row);
    EXPECT_EQ(kwTools::Clip(row.SVENDOR), "Ayecom Technology Co., Ltd.");
  }
  EXPECT_FALSE(std::filesystem::exists(table));
  EXPECT_TRUE(messages.shown.empty());
}

}  // namespace
