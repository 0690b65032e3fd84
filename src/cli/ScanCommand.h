#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "net/LinkAdapter.h"
#include "scan/DeviceRow.h"

// The command line of vantrel-scan and what it prints: parsing is strict (a
// script must learn at once that it asked for something impossible), output
// is a table for people, CSV (RFC 4180) or JSON for programs.
class ScanCommand {
 public:
  enum class Format { Table, Csv, Json };

  // A --new-since list larger than this is refused: a /24 sweep writes about
  // 100 bytes a device, so this is room for far more devices than any site has.
  static constexpr std::size_t kMaxDeviceListBytes = 16 * 1024 * 1024;

  struct Options {
    unsigned char method = 1;  // 1 ping, 2 arp
    long count = 0;            // without --count: up to .254; a .0 start becomes .1 (the /24's hosts)
    int paceMs = 10;
    std::string newSince;
    bool makersOnly = false;
    Format format = Format::Table;
    std::string start;
    std::string interface;  // --interface: the adapter to ask on; empty: the one holding start
    bool verbose = false;
    bool help = false;
  };

  // nullopt with a one-line reason in error when the arguments are not usable;
  // arguments are echoed in it with every byte outside printable ASCII as \xNN.
  static std::optional<Options> Parse(const std::vector<std::string>& args, std::string& error);
  static std::string Usage();
  // The adapter for a sweep without --interface: the first of adapters whose
  // networks hold the start address. None: an ARP sweep cannot ask (false, with
  // a one-line error naming the adapters there are); a ping sweep goes on
  // without one (its targets may be routed).
  static bool DefaultInterface(const Options& options, const std::vector<LinkAdapter>& adapters, std::string& chosen,
                               std::string& error);

  // A row is a duplicate when another device answered at its address in the
  // same sweep: the table marks its address with "*" and names every such
  // address below the list.
  static std::string Render(const std::vector<DeviceRow>& rows, Format format);
  // Reads a list written by --format json from a regular file of at most
  // kMaxDeviceListBytes; false with a one-line reason otherwise (a FIFO or a
  // device is refused, never waited on). Its "duplicate" fields are not read:
  // they told of the earlier sweep (lists written before the field existed
  // read the same).
  static bool ReadDeviceList(const std::string& path, std::vector<DeviceRow>& rows, std::string& error);
};
