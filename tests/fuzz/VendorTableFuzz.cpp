// The vendor table: the packed copy inside the program, and the unpacked
// scratch copy on disk that anything running as the user can replace or damage.
// The copy is read through the same keyed file the program opens, held in
// memory (memfd) so that no run touches the disk.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "FuzzInput.h"
#include "toolkit/DataFile.h"
#include "vendors/VendorLookup.h"
#include "vendors/VendorTableFile.h"

namespace {
int MemoryFile() {
  static const int fd = ::memfd_create("vendor-table", MFD_CLOEXEC);
  return fd;
}

bool Store(std::span<const std::uint8_t> bytes) {
  const int fd = MemoryFile();
  if (fd < 0 || ::ftruncate(fd, 0) != 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  if (input.Byte() % 2 == 0) {
    const std::string_view packed = input.RestText();
    VendorTableFile::Inflate(packed);
    return 0;
  }
  const std::uint8_t macByte = input.Byte();
  if (!Store(input.Rest())) return 0;
  DataFile file(VendorTableFile::Layout(), "/proc/self/fd/" + std::to_string(MemoryFile()));
  file.Open(DataFile::kReadOnlyDenyNone);
  if (!file.IsOpen()) return 0;
  VendorLookup lookup(file);
  // A block of each size the table keys on, and one chosen by the input.
  const char hex[] = "0123456789ABCDEF";
  const std::string chosen = std::string("00:") + hex[macByte >> 4] + hex[macByte & 15] + ":4D:00:00:01";
  for (const std::string& mac : {std::string("00:1A:2B:3C:4D:5E"), std::string("70:B3:D5:00:00:01"), chosen}) {
    std::string description;
    std::uint8_t flag = 0;
    long ipStyle = 0, descriptionStyle = 0, macStyle = 0;
    lookup.LookupVendor(mac, VendorLookup::kDescriptionCapacity, description, flag, ipStyle, descriptionStyle,
                        macStyle);
    if (description.size() > VendorLookup::kDescriptionCapacity) __builtin_trap();
  }
  file.Close();
  return 0;
}
