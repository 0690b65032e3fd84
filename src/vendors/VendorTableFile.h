#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/UniqueFd.h"
#include "toolkit/DataFile.h"
#include "toolkit/kwTools.h"

// The vendor table on disk. The program carries the table packed (a zlib
// stream of the whole SQLite file) as the IMAGE resource
// "Mac-Vendors-Compressed_dat"; Prepare unpacks it into the user's private
// temporary folder as "MAC-Vendors.tps" and opens it for VendorLookup, Release
// closes and deletes it. The copy on disk is scratch: an old one is replaced
// at every start.
//
// Any number of instances of one user may prepare and release at the same
// time: each writes and opens a copy of its own before renaming it into place,
// and deletes the name at the end only while it still holds its own copy. A
// copy is locked by its instance until renamed; Prepare removes the unlocked
// ones, which instances killed before the rename left behind.
//
// Contract: one owner (SweepParts, for the window and vantrel-scan alike)
// creates, prepares, uses and releases it on one thread; the scan workers
// never touch it. When the table cannot be unpacked or opened the file simply stays
// closed, every lookup misses, and only the maker's own devices are labelled.
// A table that is missing or damaged in the program says nothing (besides
// OpenDataFile's message for damaged keys); one that cannot be written to
// disk, or whose name is held by something that is no file, is reported.
class VendorTableFile {
 public:
  static constexpr std::string_view kResourceName = "Mac-Vendors-Compressed_dat";
  static constexpr std::string_view kFileName = "MAC-Vendors.tps";
  static constexpr std::string_view kDeclaredName = "Mac-Vendors.tps";

  // resourceName: the IMAGE resource holding the packed table (tests name others).
  explicit VendorTableFile(std::string resourceName = std::string(kResourceName));
  ~VendorTableFile();  // releases a table that is still prepared
  VendorTableFile(const VendorTableFile&) = delete;
  VendorTableFile& operator=(const VendorTableFile&) = delete;

  // Deletes whatever file is at the path (a link itself, never its target),
  // writes the unpacked table there and opens it. Called once before the owner's
  // event loop; a second call releases the first.
  void Prepare();
  // The same, with the packed bytes in hand instead of the resource.
  void Prepare(std::string_view packed);
  // Closes the file (if Prepare opened it) and deletes it. Never reports anything.
  void Release();

  DataFile& File() { return file_; }
  // Full path of the scratch copy; empty when there was no private temporary folder.
  const std::string& Path() const { return path_; }
  // OpenDataFile's result: 0 not open, 1 opened by Prepare, 2 was already open.
  unsigned char OpenResult() const { return openResult_; }

  // The whole zlib stream inflated, exactly as long as the stream says; empty
  // when the stream is damaged, incomplete or unreasonably large.
  static std::string Inflate(std::string_view packed);
  static DataFileLayout Layout();

 private:
  struct Placed {
    dev_t dev;
    ino_t ino;
  };

  bool Start();
  void Unpack(std::string_view packed);

  kwTools tools_;
  std::string resourceName_;
  DataFile file_;
  std::string path_;
  std::optional<Placed> placed_;  // our copy, renamed to path_
  std::string ownCopy_;           // our copy, left under its own name
  UniqueFd ownCopyLock_;          // holds ownCopy_ against other instances' clearing
  unsigned char openResult_ = 0;
  bool prepared_ = false;
};
