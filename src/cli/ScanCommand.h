#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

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
    bool help = false;
  };

  // nullopt with a one-line reason in error when the arguments are not usable;
  // arguments are echoed in it with every byte outside printable ASCII as \xNN.
  static std::optional<Options> Parse(const std::vector<std::string>& args, std::string& error);
  static std::string Usage();

  static std::string Render(const std::vector<DeviceRow>& rows, Format format);
  // Reads a list written by --format json from a regular file of at most
  // kMaxDeviceListBytes; false with a one-line reason otherwise (a FIFO or a
  // device is refused, never waited on).
  static bool ReadDeviceList(const std::string& path, std::vector<DeviceRow>& rows, std::string& error);
};
