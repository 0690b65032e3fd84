#pragma once

#include <memory>
#include <string>
#include <thread>

#include "net/ArpEngine.h"
#include "net/RangeSweep.h"

// The engine for a process without CAP_NET_RAW: the capability helper program
// (vantrel-arp-helper) asks on the link and writes what it hears as lines on
// its standard output. For an ARP sweep it is started once with the whole
// range and pace; for look-ups after ping answers once per look-up.
class HelperArpEngine : public ArpEngine {
 public:
  // The helper's path: $VANTREL_ARP_HELPER when set, else beside the running
  // program, else in the installed parts folder; empty when none is there.
  static std::string Locate();
  // True when the helper at path can ask on adapter (it holds CAP_NET_RAW and
  // the adapter suits it); false with a one-line reason in why.
  static bool Usable(const std::string& path, const std::string& adapter, std::string& why);
  // Starts the helper for plan (at once for an ARP sweep); nullptr with the
  // reason in why when it cannot be started.
  static std::unique_ptr<HelperArpEngine> Start(const std::string& path, const Plan& plan, std::string& why);
  // A range sweep through the helper at path: started at once with the
  // targets, the rate and the wait (--range), its lines read on a thread of
  // the sweep's own; nullptr with the reason in why when it cannot be. The
  // helper draws its own shuffled order (plan.seed does not reach it) and
  // leaves out this computer's own addresses itself (plan.skip is not read).
  // finished: problem as Finish words it (and a line when the adapter went
  // down or away), notAsked the targets the helper's last "asked" line left,
  // error EPIPE when it ended early or wrote what is not understood, ENETDOWN
  // when it lost the adapter, ETIMEDOUT when it stopped answering; after Stop
  // no problem and error 0. Stop ends the helper at once (SIGTERM to its
  // process group); the sweep's destructor joins its thread, and the helper
  // is reaped by then.
  static std::unique_ptr<RangeSweep> SweepRange(const std::string& path, const RangeSweep::Plan& plan,
                                                RangeSweep::Events events, std::string& why);

  ~HelperArpEngine() override;
  HelperArpEngine(const HelperArpEngine&) = delete;
  HelperArpEngine& operator=(const HelperArpEngine&) = delete;

  // Blocks until the helper's window for target has closed (or the helper
  // has ended, or a bound well past that window): any thread, any number at
  // once. Answer::error is EPIPE when the helper ended first (the MACs heard
  // until then are still there), ENETDOWN when it ended because the adapter
  // went down or away, ETIMEDOUT when it stopped answering, EINVAL for a
  // target outside the plan.
  Answer Ask(std::uint32_t target) override;
  // Once, after the last Ask has returned: ends and reaps the helper (killed
  // when it still runs) and joins the reader thread.
  std::string Finish() override;
  Kind kind() const override { return Kind::Helper; }

  struct Board;  // what the helper has said so far; shared with the reader thread
  class Range;   // the RangeSweep of SweepRange

 private:
  HelperArpEngine(std::string path, const Plan& plan);
  Answer AskOnce(std::uint32_t target);

  std::string path_;
  Plan plan_;
  std::unique_ptr<Board> board_;
  std::thread reader_;
};
