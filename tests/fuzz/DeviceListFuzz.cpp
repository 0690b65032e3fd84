// A saved device list, JSON or CSV: a file from an earlier visit, another
// computer or another tool, as the window's "Open list" and --new-since read it.
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "scan/DeviceListFile.h"
#include "scan/DeviceRow.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  std::vector<DeviceRow> rows;
  std::string error;
  if (!DeviceListFile::Parse(input.RestText(), rows, error)) {
    if (!rows.empty()) __builtin_trap();  // a refused file changes nothing
    return 0;
  }
  // What was read is written back and reads the same: a list survives a visit.
  const std::string json = DeviceListFile::Render(rows, DeviceListFile::Format::Json);
  std::vector<DeviceRow> again;
  if (!DeviceListFile::Parse(json, again, error) || again.size() != rows.size()) __builtin_trap();
  return 0;
}
