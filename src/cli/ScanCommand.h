#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/Ipv4RangeList.h"
#include "link/FramePacer.h"
#include "link/LinkAdapter.h"
#include "scan/DeviceListFile.h"
#include "scan/SweepController.h"

// The command line of vantrel-scan and what it prints: parsing is strict (a
// script must learn at once that it asked for something impossible), output
// is a table for people, CSV (RFC 4180) or JSON for programs.
class ScanCommand {
 public:
  using Format = DeviceListFile::Format;

  struct Options {
    unsigned char method = 1;  // 1 ping, 2 arp, 3 --discover
    int listenSeconds = 5;     // --listen: how long a discovery run lasts at least
    long count = 0;            // without --count: up to .254; a .0 start becomes .1 (the /24's hosts)
    int paceMs = 10;
    std::string newSince;
    bool makersOnly = false;
    Format format = Format::Table;
    std::string start;  // the START argument as given: a plain start address, or a range
    // START written as a range (a CIDR block, start-end, a comma list of
    // them): the addresses swept, count not applying. nullopt for a plain
    // start address, which count goes with.
    std::optional<Ipv4RangeList> range;
    // --rate: frames a second for a range beyond one run inside a /24; such a
    // run keeps its paceMs between workers instead.
    int rate = FramePacer::kDefaultRate;
    std::string interface;  // --interface: the adapter to ask on; empty: the one holding start
    bool verbose = false;
    bool identity = true;  // --no-identity: ask the devices nothing about themselves
    bool help = false;
  };

  // nullopt with a one-line reason in error when the arguments are not usable;
  // arguments are echoed in it with every byte outside printable ASCII as \xNN.
  static std::optional<Options> Parse(const std::vector<std::string>& args, std::string& error);
  static std::string Usage();
  // The adapter for a sweep without --interface: the first of adapters whose
  // networks hold the start address (for a range, any of its addresses).
  // None: an ARP sweep cannot ask (false, with a one-line error naming the
  // adapters there are); a ping sweep goes on without one (its targets may
  // be routed). A discovery run takes the first adapter that is up with a
  // link, and without one cannot run.
  static bool DefaultInterface(const Options& options, const std::vector<LinkAdapter>& adapters, std::string& chosen,
                               std::string& error);
  // The line -v prints after the sweep: how long it took, from its first
  // worker to its last answer, and when the last identity answer came,
  // relative to that last answer ("none" when nothing was learnt, "off" with
  // --no-identity). Its form stays put: the sweep benchmark reads it.
  static std::string Timing(const SweepController::SweepReport& report, bool identity);
};
