#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/Ipv4RangeList.h"
#include "discovery/DiscoveryMethod.h"
#include "discovery/DiscoverySink.h"
#include "discovery/IdentityProbe.h"

// The identity probe of a sweep made of discovery methods: starts every
// method that can run, hands each device the sweep files to all of them,
// merges what they tell per address, and passes on what they find, merged per
// device. The budget after the sweep's last answer is the run's, not a
// method's, and grows with the devices asked (IdentityProbe::Budget); a
// discovery run (plan.discover) lasts at least plan.listenMs too.
//
// A device is known by its MAC once any sighting gave one: a sighting without
// it takes the MAC its EUI-64 IPv6 address holds, or the one an earlier
// sighting gave with the same IPv4 or IPv6 address. A sighting that tells
// nothing new of its device is not passed on again.
class DiscoveryRun : public QObject, public IdentityProbe, private DiscoverySink {
 public:
  struct Options {
    // Whether address lies on one of the adapter's own networks; nullopt when
    // the adapter cannot be read. Empty: LinkAdapter's OnNetwork, the adapter
    // read at most once a second.
    std::function<std::optional<bool>(const std::string& adapter, const std::string& address)> onAdapterNetwork;
    // Devices a run passes on as found (and addresses it learns their MACs
    // by), and addresses it keeps facts for before they are asked: a flood of
    // answers costs bounded memory.
    std::size_t maxFound = 1024;
    std::size_t maxHeld = 1024;
  };

  explicit DiscoveryRun(std::vector<std::unique_ptr<DiscoveryMethod>> methods, QObject* parent = nullptr);
  DiscoveryRun(std::vector<std::unique_ptr<DiscoveryMethod>> methods, Options options, QObject* parent = nullptr);
  ~DiscoveryRun() override;

  void BeginSweep(const DiscoveryPlan& plan, Events events) override;
  void Ask(const std::string& address) override;
  void SweepAnswered() override;
  bool Busy() const override;
  void Abandon() override;

  std::vector<std::string> Unavailable() const override;
  // Whether method was started for the last sweep.
  bool Started(const DiscoveryMethod& method) const;
  // The devices asked in this sweep, and the time left of the budget after
  // its last answer (zero before it started or once done), for tests of the rule.
  std::size_t AskedCount() const { return asked_; }
  std::chrono::milliseconds BudgetLeft() const;
  const std::vector<std::unique_ptr<DiscoveryMethod>>& Methods() const { return methods_; }

 private:
  struct Device {
    bool asked = false;
    DeviceIdentity told;
    DeviceIdentity reported;
  };

  void Found(const DiscoveryMethod& method, const DeviceSighting& device) override;
  void Told(const DiscoveryMethod& method, const std::string& address, const DeviceIdentity& facts) override;
  void Idle(const DiscoveryMethod& method) override;

  // What was passed on of one device: its addresses and facts so far.
  struct Passed {
    std::string ipv4, ipv6;
    DeviceIdentity facts;
  };

  // Whether ipv4 is one of the sweep's own targets.
  bool InTargets(const std::string& ipv4) const;
  void Reset();
  void Report(const std::string& address);
  void Hold(const std::string& address, const DeviceIdentity& facts);
  // The MAC that address was last heard with; empty when none, or when
  // several devices were heard at it.
  std::string MacOf(const std::map<std::string, std::string>& directory, const std::string& address) const;
  void Learn(std::map<std::string, std::string>& directory, const std::string& address, const std::string& mac);
  void FinishIfIdle();
  void Finish();

  std::vector<std::unique_ptr<DiscoveryMethod>> methods_;
  Options options_;
  std::vector<DiscoveryMethod*> running_;        // until the run ends
  std::vector<const DiscoveryMethod*> started_;  // until the next sweep begins
  std::vector<std::string> unavailable_;
  Events events_;
  bool busy_ = false;
  bool answered_ = false;
  bool listening_ = false;  // a discovery run's listenMs have not passed yet
  std::chrono::steady_clock::time_point listenEnd_{};
  // An ARP sweep's adapter: a device it found off the adapter's networks was
  // heard on the cable, but a connection to its address would follow the
  // routing table to whatever machine holds that address elsewhere.
  std::string arpAdapter_;
  bool discover_ = false;
  // The sweep's targets.
  Ipv4RangeList targets_;
  std::size_t asked_ = 0;
  unsigned generation_ = 0;
  std::size_t held_ = 0;
  std::map<std::string, Device> devices_;
  // By the device's key: its MAC, else "4 " or "6 " and its address.
  std::map<std::string, Passed> passed_;
  std::map<std::string, std::string> macByIpv4_, macByIpv6_;
  QTimer deadline_;
  QTimer listen_;
};
