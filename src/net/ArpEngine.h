#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "link/ArpFrame.h"
#include "net/RangeSweep.h"

// Asks "who has this address" on one adapter's link and hears every device
// that answers, for the scan workers (one per target, up to 254 at once).
// Two kinds: a packet socket of the process's own (it holds CAP_NET_RAW), or
// the capability helper program, which alone holds that capability. Where
// neither can run, the caller uses the kernel's neighbour resolution instead.
class ArpEngine {
 public:
  enum class Kind { OwnSocket, Helper };

  // Each question is asked up to kTries times, kWaitMs apart, and heard for
  // kTries × kWaitMs in all, even after a first answer, so that a second
  // device at the same address is heard too.
  static constexpr int kWaitMs = 200;
  static constexpr int kTries = 2;
  // Distinct MACs kept for one question: as many as a scan slot carries.
  // More at one address is a flood of forged answers, not devices, and must
  // not cost unbounded memory or time.
  static constexpr std::size_t kMaxMacs = 64;

  // What a sweep will ask: the adapter, and for an ARP sweep its whole range,
  // so that the helper can be started once for all of it.
  struct Plan {
    std::string adapter;
    std::uint32_t first = 0;  // host order
    int count = 0;            // within first's /24, wrapping from .255 to .0
    int paceMs = 10;
    bool wholeRange = false;  // true: an ARP sweep; false: look-ups after ping answers, one at a time
  };

  struct Answer {
    std::vector<MacAddress> macs;  // every device that answered, in order of arrival, each once
    int error = 0;                 // the errno when the question could not be asked (or heard out)
  };

  virtual ~ArpEngine() = default;
  // target in host order, as Plan::first. Blocks for the whole hearing
  // (kTries × kWaitMs, or the helper's window for target). Thread-safe.
  virtual Answer Ask(std::uint32_t target) = 0;
  // After the sweep: empty, or one line on what went wrong that answers
  // cannot show (the helper ended before the sweep was done...).
  virtual std::string Finish() = 0;
  virtual Kind kind() const = 0;

  // The engine for plan: the own socket when CAP_NET_RAW is held, else the
  // helper when it is installed with the capability, else nullptr (the kernel
  // path), with the reason in why.
  static std::unique_ptr<ArpEngine> Open(const Plan& plan, std::string& why);
  // A range sweep of plan's targets, running once this returns: on a packet
  // socket of the process's own when it holds CAP_NET_RAW, else through the
  // helper when it is installed with the capability. The kernel's neighbour
  // resolution cannot sweep a range (it asks one address per thread and only
  // on the adapter's own networks): nullptr then, with the one-line way out
  // in why, and nothing sent. So is a range that holds addresses no link
  // can have (ArpHelperProtocol::OffLink), whatever the engine.
  static std::unique_ptr<RangeSweep> SweepRange(const RangeSweep::Plan& plan, RangeSweep::Events events,
                                                std::string& why);
  // One line naming what a sweep on adapter would use (for -v and About).
  static std::string Describe(const std::string& adapter);
};
