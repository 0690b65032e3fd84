#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "discovery/DeviceIdentity.h"
#include "discovery/DeviceSighting.h"
#include "discovery/DiscoveryPlan.h"

// Learns about the devices of a sweep while the sweep files them, without
// holding the sweep up: what each says about itself, and devices the sweep's
// own targets do not cover. The controller's one seam to discovery
// (DiscoveryRun, over the methods of DiscoveryMethod.h, is the real one).
// Every call, and every callback, is on the controller's thread; an
// implementation keeps its sockets asynchronous there and brings results of
// blocking look-ups back to it. Whatever a device sends costs at most its time
// budget and a bounded amount of memory.
class IdentityProbe {
 public:
  // Everything still outstanding when the sweep's last answer has been filed
  // gets this long; then it is given up.
  static constexpr std::chrono::milliseconds kBudget{2000};

  // The identity known so far for an address, all of it each time.
  using Learnt = std::function<void(const std::string& address, const DeviceIdentity& identity)>;
  // A device was heard by a way of discovery, possibly outside the swept range.
  using Sighted = std::function<void(const DeviceSighting& device)>;
  // Nothing more will be learnt for this sweep.
  using Done = std::function<void()>;
  struct Events {
    Learnt learnt;
    Done done;
    Sighted found;  // may be empty: found devices are then not passed on
  };

  virtual ~IdentityProbe() = default;
  // Before the sweep's first worker. Drops whatever an earlier sweep left
  // outstanding, and starts the ways of discovery that can run for plan (the
  // WS-Discovery Probe is sent on plan.adapter now; none when no adapter is
  // chosen).
  virtual void BeginSweep(const DiscoveryPlan& plan, Events events) = 0;
  // A device is filed at address (it answered, or was found): ask it, once
  // per address per sweep.
  virtual void Ask(const std::string& address) = 0;
  // The sweep's last answer was filed: starts the budget. Done follows once
  // nothing is outstanding, at the latest when the budget ends; at once when
  // nothing is.
  virtual void SweepAnswered() = 0;
  // Something of the running sweep is outstanding, or Done is still owed.
  virtual bool Busy() const = 0;
  // Drops everything outstanding at once; no callback is called again.
  virtual void Abandon() = 0;
  // The ways of discovery that could not run for the last sweep, one line
  // each ("WS-Discovery cannot run here: why"), and what those that ran could
  // not do (read once the sweep is done).
  virtual std::vector<std::string> Unavailable() const { return {}; }
};
