#pragma once

#include <QObject>
#include <QTimer>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "discovery/DiscoveryMethod.h"
#include "discovery/DiscoverySink.h"
#include "discovery/IdentityProbe.h"

// The identity probe of a sweep made of discovery methods: starts every
// method that can run, hands each device the sweep files to all of them,
// merges what they tell per address, and passes on what they find. The
// budget after the sweep's last answer is the run's, not a method's.
class DiscoveryRun : public QObject, public IdentityProbe, private DiscoverySink {
 public:
  struct Options {
    // Whether address lies on one of the adapter's own networks; nullopt when
    // the adapter cannot be read. Empty: LinkAdapter's OnNetwork.
    std::function<std::optional<bool>(const std::string& adapter, const std::string& address)> onAdapterNetwork;
    // Devices a run passes on as found, and addresses it keeps facts for
    // before they are asked: a flood of answers costs bounded memory.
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

  std::vector<std::string> Unavailable() const override { return unavailable_; }
  // Whether method was started for the last sweep.
  bool Started(const DiscoveryMethod& method) const;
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

  void Reset();
  void Report(const std::string& address);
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
  // An ARP sweep's adapter: a device it found off the adapter's networks was
  // heard on the cable, but a connection to its address would follow the
  // routing table to whatever machine holds that address elsewhere.
  std::string arpAdapter_;
  unsigned generation_ = 0;
  std::size_t found_ = 0;
  std::size_t held_ = 0;
  std::map<std::string, Device> devices_;
  QTimer deadline_;
};
