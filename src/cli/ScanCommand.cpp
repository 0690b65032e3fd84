/*
 * Turns vantrel-scan's arguments into Options and refuses combinations that cannot go together. It
 * also supplies the usage text, the verbose timing line and the choice of a default adapter. Parse
 * reads the arguments in one pass and then checks them by mode: discovery (method 3), a range, or
 * a plain start address with a count. DefaultInterface depends on Parse having set range, or
 * having left start as a plain address. Reaches lets DefaultInterface match a range against an
 * adapter's networks span by span.
 */
#include "cli/ScanCommand.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>

#include "base/Ipv4Address.h"
#include "base/Ipv4RangeList.h"
#include "base/UntrustedText.h"
#include "link/FramePacer.h"

namespace {
// Accepts only a whole decimal number inside [low, high]. from_chars must consume the entire text,
// so "5x", " 5", "+5" and "" are refused, and so is a value that overflows long. out is left
// untouched on failure.
bool Number(const std::string& text, long low, long high, long& out) {
  long value = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || value < low || value > high) return false;
  out = value;
  return true;
}

// Whether any address of range is on one of adapter's networks
// (LinkAdapter::OnNetwork), without walking a /16 address by address.
bool Reaches(const LinkAdapter& adapter, const Ipv4RangeList& range) {
  // Each network is checked two ways: whether the range holds the adapter's own address, then
  // whether any span of the range overlaps the network's block.
  for (const LinkAdapter::Network& network : adapter.networks) {
    if (range.Contains(network.address)) return true;
    // The networks SenderFor looks through: no /32, no 0.0.0.0.
    if (network.prefix <= 0 || network.prefix >= 32 || network.address.IsZero()) continue;
    const std::uint32_t mask = Ipv4Address::Mask(network.prefix).HostOrder();
    const std::uint32_t first = network.address.HostOrder() & mask;
    const std::uint32_t last = first | ~mask;
    for (const Ipv4RangeList::Span& span : range.Spans()) {
      // Two closed intervals overlap when each starts no later than the other ends. This costs one
      // comparison per span, whatever the span's size.
      if (span.first.HostOrder() <= last && first <= span.last.HostOrder()) return true;
    }
  }
  return false;
}
}  // namespace

// When a limit changes in Parse, this text must state it too. The --rate bounds here are written
// out by hand, while Parse takes them from FramePacer.
std::string ScanCommand::Usage() {
  return "usage: vantrel-scan [--method ping|arp] [--count N] [--pace MS] [--new-since FILE]\n"
         "                    [--interface IF] [-v|--verbose] [--makers-only] [--no-identity]\n"
         "                    [--format table|csv|json] START_ADDRESS\n"
         "       vantrel-scan [--method ping|arp] [--rate PPS] [--new-since FILE]\n"
         "                    [--interface IF] [-v|--verbose] [--makers-only] [--no-identity]\n"
         "                    [--format table|csv|json] RANGE\n"
         "       vantrel-scan --discover [--interface IF] [--listen SECONDS] [--pace MS]\n"
         "                    [--new-since FILE] [-v|--verbose] [--makers-only] [--format ...]\n"
         "Sweeps START_ADDRESS and the addresses after it in its /24 (by default up to .254)\n"
         "and prints every device that answered; a .0 start sweeps .1 to .254. RANGE is a\n"
         "CIDR block (10.94.0.0/16: its hosts), a start-end range (10.94.0.1-10.94.3.254),\n"
         "or a comma list of them and of single addresses in one argument, 65,536 addresses\n"
         "at most. A RANGE of one run inside a /24 is swept as from a start address; a wider\n"
         "one asks each address once, in a shuffled order, at most --rate frames a second.\n"
         "Every device that answers at an address is listed; one that shares its address\n"
         "with another is a duplicate (marked * in the table). Each device is asked what it\n"
         "is (its web page on ports 80 and 443, its reverse DNS name, a WS-Discovery probe,\n"
         "an SSDP search and mDNS queries on the adapter), for at most 2 s after the sweep's\n"
         "last answer (200 ms more for each device asked beyond 16, one minute at most);\n"
         "then the list is printed.\n"
         "--count N       how many addresses from START_ADDRESS, 1 to 254, wrapping from .255\n"
         "                to .0 inside its /24.\n"
         "--pace MS       the pause between worker starts of a sweep inside one /24, 0 to 10\n"
         "                milliseconds (default 10).\n"
         "--rate PPS      the frames a second of a RANGE beyond one run inside a /24, 10 to\n"
         "                10000 (default 500: switches' broadcast storm control often drops\n"
         "                more); at 500 a /16 takes about 2 min 11 s by ARP, about 9 min by\n"
         "                ping on the adapter's own network (each echo costs the kernel's\n"
         "                ARP requests for it too).\n"
         "--discover      find every device on the adapter's cable, whatever its IPv4 subnet,\n"
         "                even when the adapter has no IPv4 address: an IPv6 echo to all\n"
         "                nodes, WS-Discovery over IPv4 and IPv6, SSDP with each device's\n"
         "                description, mDNS, listening for the ARP, DHCP and LLDP packets\n"
         "                devices send, ARP questions for the makers' factory addresses, and\n"
         "                an ARP sweep of the adapter's own /24 (or smaller) network when it\n"
         "                has one. Listening and the factory addresses need the capability\n"
         "                helper (or root). Takes no start address; without --interface it\n"
         "                runs on the first adapter that is up with a link.\n"
         "--listen SECONDS  how long --discover lasts at least, 1 to 600 (default 5).\n"
         "--format        table (the default), csv or json. CSV and JSON give ip, mac,\n"
         "                description, maker, duplicate, foreign (the IPv4 address is off\n"
         "                the adapter's networks, or unknown), then what the device says of\n"
         "                itself: name and model (its ONVIF name and hardware), title (its\n"
         "                web page's), server (its web server's), dns (its reverse DNS\n"
         "                name), onvif (its WS-Discovery endpoint), manufacturer, serial,\n"
         "                details, ipv6 (the IPv6 address it was heard from) and methods\n"
         "                (the ways that heard it), each empty when not known. The table's\n"
         "                last column, Device, is the best of them; a device without an\n"
         "                IPv4 address shows its IPv6 one.\n"
         "--new-since FILE  only the devices a JSON list written earlier does not know.\n"
         "--no-identity   ask the devices nothing about themselves; the list follows the\n"
         "                sweep.\n"
         "--interface IF  the Ethernet adapter to ask on (by default the one whose network\n"
         "                holds START_ADDRESS, or any address of RANGE); -v says first how ARP\n"
         "                questions are asked and which way of asking devices cannot run\n"
         "                here, while a RANGE is swept how far it has come (when stderr is a\n"
         "                terminal), and after the sweep how long it took and when the last\n"
         "                identity answer came.\n"
         "Exit: 0 every address probed, 2 usage error, 3 the sweep could not be made (no ICMP\n"
         "socket; the adapter down, without link or, for ping, without an IPv4 address; a\n"
         "foreign subnet, or a RANGE beyond a /24, without the link-layer engine), 4 some\n"
         "addresses not probed (the adapter lost its link or address during the sweep, no\n"
         "descriptor...) or the ARP engine failed during the sweep (the list printed is\n"
         "partial), 5 the list could not be written to standard output (a full disk, a closed\n"
         "output), 130 or 143 stopped by SIGINT or SIGTERM (the list printed holds what was\n"
         "found until then).\n";
}

// Returns nullopt with error set at the first bad argument. Options may come in any order, and a
// repeated option overwrites the earlier value. The single bare argument becomes start. The *Given
// flags record which options were written, so the checks after the loop can refuse options that
// the chosen mode does not use.
std::optional<ScanCommand::Options> ScanCommand::Parse(const std::vector<std::string>& args, std::string& error) {
  Options o;
  bool countGiven = false, methodGiven = false, listenGiven = false, paceGiven = false, rateGiven = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument as the option's value and moves i past it. A value that begins with
    // '-' is still read as a value, so "--pace -1" reaches Number and is refused there.
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) {
        error = a + " needs a value";
        return false;
      }
      out = args[++i];
      return true;
    };
    std::string v;
    long n = 0;
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--method") {
      if (!value(v)) return std::nullopt;
      if (v == "ping") o.method = 1;
      else if (v == "arp") o.method = 2;
      else return error = "--method takes ping or arp, not '" + UntrustedText::Escaped(v) + "'", std::nullopt;
      methodGiven = true;
    } else if (a == "--discover") {
      // Sets method 3 without setting methodGiven, so the check after the loop can still tell
      // whether --method was also given.
      o.method = 3;
    } else if (a == "--listen") {
      if (!value(v)) return std::nullopt;
      if (!Number(v, 1, 600, n))
        return error = "--listen takes seconds from 1 to 600, not '" + UntrustedText::Escaped(v) + "'", std::nullopt;
      o.listenSeconds = static_cast<int>(n);
      listenGiven = true;
    } else if (a == "--count") {
      if (!value(v)) return std::nullopt;
      if (!Number(v, 1, 254, n))
        return error = "--count takes a number from 1 to 254, not '" + UntrustedText::Escaped(v) + "'", std::nullopt;
      o.count = n;
      countGiven = true;
    } else if (a == "--pace") {
      if (!value(v)) return std::nullopt;
      if (!Number(v, 0, 10, n))
        return error = "--pace takes milliseconds from 0 to 10, not '" + UntrustedText::Escaped(v) + "'", std::nullopt;
      o.paceMs = static_cast<int>(n);
      paceGiven = true;
    } else if (a == "--rate") {
      if (!value(v)) return std::nullopt;
      // The bounds come from FramePacer, so the check and its message always name the same limits.
      if (!Number(v, FramePacer::kMinRate, FramePacer::kMaxRate, n))
        return error = "--rate takes frames a second from " + std::to_string(FramePacer::kMinRate) + " to " +
                       std::to_string(FramePacer::kMaxRate) + ", not '" + UntrustedText::Escaped(v) + "'",
               std::nullopt;
      o.rate = static_cast<int>(n);
      rateGiven = true;
    } else if (a == "--new-since") {
      // Reads straight into newSince. An empty name is refused here, because nothing after the
      // loop looks at newSince.
      if (!value(o.newSince)) return std::nullopt;
      if (o.newSince.empty()) return error = "--new-since needs a file name, not an empty text", std::nullopt;
    } else if (a == "--interface") {
      if (!value(v)) return std::nullopt;
      if (!LinkAdapter::ValidName(v))
        return error = "--interface takes an interface name (eth0), not '" + UntrustedText::Escaped(v) + "'",
               std::nullopt;
      o.interface = v;
    } else if (a == "-v" || a == "--verbose") {
      o.verbose = true;
    } else if (a == "--makers-only") {
      o.makersOnly = true;
    } else if (a == "--no-identity") {
      o.identity = false;
    } else if (a == "--format") {
      if (!value(v)) return std::nullopt;
      if (v == "table") o.format = Format::Table;
      else if (v == "csv") o.format = Format::Csv;
      else if (v == "json") o.format = Format::Json;
      else return error = "--format takes table, csv or json, not '" + UntrustedText::Escaped(v) + "'", std::nullopt;
    } else if (a.rfind("-", 0) == 0 && a.size() > 1) {
      // Any other argument that starts with '-' is an unknown option. A lone "-" is not, and it
      // falls through to be taken as the start.
      return error = "unknown option " + UntrustedText::Escaped(a), std::nullopt;
    } else if (o.start.empty()) {
      o.start = a;
    } else {
      return error = "one start address or range only: '" + UntrustedText::Escaped(a) +
                     "' is one too many; a list of ranges is one argument, quoted when it has blanks",
             std::nullopt;
    }
  }
  // With --help no further check runs: the options are returned as read, even without a start.
  if (o.help) return o;
  // Discovery finds its own targets, so every option that describes a range or how to sweep it is
  // refused here. --pace is still allowed.
  if (o.method == 3) {
    // The run finds its own targets: nothing to say about a range or a way of sweeping it.
    if (!o.start.empty())
      return error = "--discover takes no start address or range ('" + UntrustedText::Escaped(o.start) + "')",
             std::nullopt;
    if (methodGiven)
      return error = "--discover and --method go apart: a discovery run chooses its own ways", std::nullopt;
    if (countGiven) return error = "--discover and --count go apart: a discovery run sweeps no range", std::nullopt;
    if (!o.identity) return error = "--discover asks the devices what they are: drop --no-identity", std::nullopt;
    if (rateGiven)
      return error = "--discover and --rate go apart: a discovery run paces its own questions", std::nullopt;
    return o;
  }
  // Outside discovery --listen has no meaning. This check comes after the discovery branch so that
  // --discover --listen passes.
  if (listenGiven) return error = "--listen goes with --discover only", std::nullopt;
  if (o.start.empty())
    return error = "a start address or range is needed (for example 10.77.0.1 or 10.94.0.0/16)", std::nullopt;
  // A sweep of one run inside a /24 keeps its worker per address, paced in
  // milliseconds; anything wider is one engine's frames, paced per second.
  constexpr const char* kRateNotHere =
      "--rate goes with a range beyond one run inside a /24; a sweep of one such run keeps its 10 ms pace, which "
      "--pace sets";
  // The mode is decided from the text alone. Once LooksLikeRange says yes, the start is never read
  // as a plain address, and a failed Ipv4RangeList::Parse leaves its own message in error.
  if (Ipv4RangeList::LooksLikeRange(o.start)) {
    o.range = Ipv4RangeList::Parse(o.start, error);
    if (!o.range) return std::nullopt;
    if (countGiven)
      return error = "--count goes with a plain start address; a range says itself which addresses are swept",
             std::nullopt;
    // When SingleBlockRun has a value, the range is one run inside a /24 and is swept like a start
    // address, paced by --pace. Otherwise the range is paced by --rate. Each side refuses the
    // other's option.
    const bool oneRun = o.range->SingleBlockRun().has_value();
    if (oneRun && rateGiven) return error = kRateNotHere, std::nullopt;
    if (!oneRun && paceGiven)
      return error =
                 "--pace goes with a sweep of one run inside a /24; a range beyond that is paced in frames a second, "
                 "which --rate sets",
             std::nullopt;
    return o;
  }
  // A plain start address is always a sweep inside one /24, so --rate is refused here.
  if (rateGiven) return error = kRateNotHere, std::nullopt;
  const std::optional<Ipv4Address> start = Ipv4Address::Parse(o.start);
  if (!start) return error = "'" + UntrustedText::Escaped(o.start) + "' is not a dotted IPv4 address", std::nullopt;
  // Without --count the sweep runs up to .254, because count is 255 minus the last octet: .1 gives
  // 254 addresses, .200 gives 55 and .254 gives 1.
  if (!countGiven) {
    std::uint8_t last = start->Octet(3);
    // A .255 start would give a count of 0, so it is refused unless --count says how far to wrap.
    if (last == 255) {
      return error = "'" + o.start +
                     "' is the broadcast address of its /24 and leaves nothing up to .254 to sweep; start at .1, "
                     "or give --count to sweep on from it",
             std::nullopt;
    }
    if (last == 0) {
      // The network's own address: the hosts of the /24 are meant.
      last = 1;
      o.start = Ipv4Address(start->Octet(0), start->Octet(1), start->Octet(2), last).Text();
    }
    o.count = 255 - last;
  }
  return o;
}

// Example: a first worker at t, a last answer at t+840 ms and a last identity at t+2100 ms give
// "sweep answered in 840 ms; identity: last answer 1260 ms after it".
std::string ScanCommand::Timing(const SweepController::SweepReport& report, bool identity) {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  // duration_cast truncates toward zero, so 840.9 ms prints as 840.
  const long long sweep = duration_cast<milliseconds>(report.lastAnswer - report.firstWorker).count();
  std::string line = "sweep answered in " + std::to_string(sweep) + " ms; identity: ";
  if (!identity) return line + "off";
  // A lastIdentity equal to a default-constructed time_point is read as "no identity answer came".
  if (report.lastIdentity == std::chrono::steady_clock::time_point{}) return line + "none";
  const long long after = duration_cast<milliseconds>(report.lastIdentity - report.lastAnswer).count();
  // An identity answer can arrive before the sweep's last answer. The difference is printed as a
  // magnitude, followed by "before" or "after".
  return line + "last answer " + std::to_string(after < 0 ? -after : after) + " ms " +
         (after < 0 ? "before" : "after") + " it";
}

// Picks an adapter name into chosen. It returns false with error set only when discovery or an ARP
// sweep finds no fitting adapter. Any other method returns true even when chosen stays empty.
bool ScanCommand::DefaultInterface(const Options& options, const std::vector<LinkAdapter>& adapters,
                                   std::string& chosen, std::string& error) {
  chosen.clear();
  // The names are collected up front, escaped, so that either error can list the adapters that
  // exist.
  std::string names;
  for (const LinkAdapter& adapter : adapters)
    names += (names.empty() ? "" : ", ") + UntrustedText::Escaped(adapter.name);
  const std::string named = names.empty() ? std::string("there is no Ethernet adapter") : "adapters: " + names;
  if (options.method == 3) {
    // The first adapter in the given order that is up and has carrier wins. Its addresses are not
    // checked, since discovery also runs without IPv4.
    for (const LinkAdapter& adapter : adapters) {
      if (adapter.up && adapter.carrier) {
        chosen = adapter.name;
        return true;
      }
    }
    error = "no Ethernet adapter is up with a link to discover on (" + named +
            "); plug one in, or choose one with "
            "--interface";
    return false;
  }
  // The ternary below uses Reaches whenever a range was parsed, and the plain address otherwise. A
  // start that does not parse matches no adapter.
  const std::optional<Ipv4Address> start = Ipv4Address::Parse(options.start);
  for (const LinkAdapter& adapter : adapters) {
    if (options.range ? Reaches(adapter, *options.range) : start && adapter.OnNetwork(*start)) {
      chosen = adapter.name;
      return true;
    }
  }
  // For any method other than 2 (arp), no matching adapter is not an error: chosen stays empty and
  // true is returned.
  if (options.method != 2) return true;
  error = "no Ethernet adapter has a network holding " + std::string(options.range ? "any of " : "") +
          UntrustedText::Escaped(options.start) + " (" + named + "); choose one with --interface";
  return false;
}
