#pragma once

#include <chrono>
#include <cstddef>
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
  // gets Budget(devices asked in the sweep); then it is given up. Done comes
  // as soon as nothing is outstanding, so the budget costs only a sweep
  // whose devices are slow to tell.
  //
  // The rule: kBudget, plus kBudgetPerDevice for every device asked beyond
  // the first kBudgetConnections, at most kMaxBudget. Why: each device asked
  // queues its web page on ports 80 and 443 behind at most 16 connections at
  // once (and its UPnP description behind 8), each bounded by its own
  // timeout (1.5 s a page, 2 s a description). A device whose two pages both
  // run to their limit holds one of the 16 connections for 3 s, so the queue
  // moves by 16 such devices every 3 s: 190 ms a device, rounded up. The
  // first 16 start at once, within the 2 s of a small sweep. The cap keeps a
  // /16 full of devices (the Start button of a discovery run, vantrel-scan's
  // list) from waiting many minutes after the last answer for the stragglers'
  // pages: past 306 devices, what has not come a minute after the last
  // answer is given up, and the rows keep what they told until then.
  static constexpr std::chrono::milliseconds kBudget{2000};
  static constexpr std::chrono::milliseconds kBudgetPerDevice{200};
  static constexpr std::size_t kBudgetConnections = 16;
  static constexpr std::chrono::milliseconds kMaxBudget{60000};
  static constexpr std::chrono::milliseconds Budget(std::size_t asked) {
    const std::size_t beyond = asked > kBudgetConnections ? asked - kBudgetConnections : 0;
    const std::size_t most = static_cast<std::size_t>((kMaxBudget - kBudget) / kBudgetPerDevice);
    if (beyond >= most) return kMaxBudget;
    return kBudget + kBudgetPerDevice * static_cast<std::chrono::milliseconds::rep>(beyond);
  }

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
  // The sweep's last answer was filed: starts the budget (Budget of the
  // devices asked). Done follows once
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
