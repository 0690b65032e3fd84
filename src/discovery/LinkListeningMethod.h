#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/DeviceSighting.h"
#include "discovery/DiscoveryMethod.h"

class HelperLinkListener;

// Listening on the cable for a discovery run, through the capability helper
// (HelperLinkListener): devices that announce themselves (ARP, DHCP, LLDP),
// the all-nodes IPv6 echo and the factory addresses. Each device heard is
// Found with the evidence it gave as its method ("ARP heard", "Factory
// address", "IPv6 echo", "DHCP", "LLDP"). Runs only when the plan asks for a
// discovery run; then for the plan's listenMs.
class LinkListeningMethod : public QObject, public DiscoveryMethod {
 public:
  struct Options {
    // The helper to start; empty: the installed one (HelperArpEngine::Locate).
    std::string helperPath;
    bool factory = true;
    bool echo6 = true;
  };

  explicit LinkListeningMethod(Options options, QObject* parent = nullptr);
  ~LinkListeningMethod() override;

  std::string_view Name() const override { return "Listening"; }
  std::span<const DeviceField> Tells() const override;
  std::string Unavailable(const DiscoveryPlan& plan) const override;
  void Start(const DiscoveryPlan& plan, DiscoverySink& sink) override;
  void Ask(const std::string& /*address*/) override {}
  bool Busy() const override { return running_; }
  void Stop() override;

  // What the last run could not do, one sentence each, for the person
  // (the IPv6 echo without a link-local address, a helper that failed).
  std::vector<std::string> Notes() const override { return notes_; }

 private:
  // What the helper's reader thread hands over: a device heard, a note, or
  // the end of the run, for the run of its generation.
  struct Item {
    unsigned generation = 0;
    DeviceSighting sighting;
    std::string note;
    bool ended = false;
  };
  // On the reader thread: into the inbox, and a wake-up of the controller's.
  void Post(Item item);
  // On the controller's thread, woken by the eventfd.
  void DeliverAll();
  void Heard(unsigned generation, const DeviceSighting& sighting, const std::string& note);
  void Ended(unsigned generation, const std::string& problem);

  Options options_;
  std::unique_ptr<HelperLinkListener> listener_;
  DiscoverySink* sink_ = nullptr;
  unsigned generation_ = 0;
  bool running_ = false;
  std::vector<std::string> notes_;
  // The hand-over goes through a queue under a lock and an eventfd, as
  // ReverseNameLookups' does, so that what a thread leaves is seen whole.
  std::mutex mutex_;
  std::deque<Item> inbox_;
  int wakeFd_ = -1;
  QSocketNotifier* wakeNotifier_ = nullptr;
};
