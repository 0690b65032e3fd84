#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/DeviceField.h"
#include "discovery/DiscoveryPlan.h"

class DiscoverySink;

// One way of learning about devices (a multicast query, a page fetched from
// the device, a name server asked...), behind the one interface the sweep
// drives. Every call is on the controller's thread and returns at once: a
// method keeps its sockets asynchronous there and brings the results of
// blocking work back to it. Whatever a device sends costs it bounded memory
// and time. What it learns goes to the sink given to Start, and nowhere else.
class DiscoveryMethod {
 public:
  virtual ~DiscoveryMethod() = default;

  // A short name for messages and for what told a fact ("WS-Discovery").
  virtual std::string_view Name() const = 0;
  // The fields it can tell.
  virtual std::span<const DeviceField> Tells() const = 0;
  // Empty when it can run for plan here; else one line saying why not (no
  // adapter chosen, no address to send from...). Asked before each Start.
  virtual std::string Unavailable(const DiscoveryPlan& plan) const = 0;
  // Before the sweep's first worker: drops whatever an earlier sweep left and
  // begins (a method that finds devices by itself sends its query now). sink
  // outlives the run, until Stop.
  virtual void Start(const DiscoveryPlan& plan, DiscoverySink& sink) = 0;
  // A device at this dotted IPv4 address is known to the sweep (it answered,
  // or a method found it): ask it, once per address per run.
  virtual void Ask(const std::string& address) = 0;
  // Something is outstanding: an answer may still come without a new Ask.
  virtual bool Busy() const = 0;
  // Drops everything outstanding at once; the sink hears nothing more. Safe
  // from inside a call to the sink.
  virtual void Stop() = 0;
  // What the last run could not do though it ran (the IPv6 echo on an
  // adapter without IPv6...), one sentence each for the person.
  virtual std::vector<std::string> Notes() const { return {}; }
};
