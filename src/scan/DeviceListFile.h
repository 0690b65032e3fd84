#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scan/DeviceRow.h"

// A list of devices as text: a table for people, CSV (RFC 4180) or JSON for
// programs. vantrel-scan prints it; the window saves it and reads it back to
// compare with; a JSON list is what both read as an earlier sweep.
class DeviceListFile {
 public:
  enum class Format { Table, Csv, Json };

  // A list larger than this is refused: a /24 sweep writes a few hundred bytes
  // a device, so this is room for far more devices than any site has.
  static constexpr std::size_t kMaxDeviceListBytes = 16 * 1024 * 1024;
  // And a list of more devices than this, however short its entries: each
  // becomes a row of some 360 bytes on the window's thread, so 16 MiB of
  // minimal entries would cost some 700 MiB. A sweep files at most 254
  // targets x 64 MACs (ScanSlot::kMaxMacs) from its answers and 1024 devices
  // found by its ways of discovery, some 17,000 rows: this is room for a few
  // such sweeps kept by "Look for New Devices", where a site has thousands.
  static constexpr std::size_t kMaxDeviceListRows = 65536;

  // A row is a duplicate when another device answered at its address in the
  // same sweep: the table marks its address with "*" and names every such
  // address below the list. A row is foreign when its IPv4 address lies
  // outside every network of the sweep's adapter, or is unknown (the table
  // shows its IPv6 address then). What a device said about itself follows the
  // fields that came before it: CSV columns and JSON fields, one for each
  // saved field of kDeviceFields by its key (always there, empty when not
  // known), the table's last column Device
  // (DeviceIdentity::Best). Rows are not trusted to be clean: every text is
  // cleaned (UntrustedText::Clean) on the way out.
  static std::string Render(const std::vector<DeviceRow>& rows, Format format);
  // The format a file name asks for by its extension (.csv, .json, in any
  // case); nullopt for any other name.
  static std::optional<Format> FormatFor(const std::string& path);
  // Writes rows to path in the format its extension names, replacing the file
  // whole or not at all; false with a one-line reason otherwise.
  static bool Write(const std::string& path, const std::vector<DeviceRow>& rows, std::string& error);
  // Reads the list a regular file of at most kMaxDeviceListBytes holds, as
  // Parse does; false with a one-line reason otherwise (a FIFO or a device is
  // refused, never waited on), the file's name first.
  static bool Read(const std::string& path, std::vector<DeviceRow>& rows, std::string& error);
  // The list a JSON text holds: at most kMaxDeviceListBytes and
  // kMaxDeviceListRows entries, each with an "ip" (IPv4, or empty for a
  // device found by its MAC alone) and a "mac". Its "duplicate" and "foreign"
  // fields are not read: they told of the earlier sweep (lists written before the field
  // existed read the same); identity fields it lacks are empty. Every text
  // read is cleaned (UntrustedText::Clean): a file is as untrusted as a
  // device. True with rows replaced; false with rows untouched and error
  // saying what is wrong in words that follow a file's name ("is not a device
  // list ..."). Pure: no file, no system call, bounded work for any bytes.
  static bool Parse(std::string_view bytes, std::vector<DeviceRow>& rows, std::string& error);
};
