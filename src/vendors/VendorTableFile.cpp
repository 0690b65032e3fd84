#define ZLIB_CONST
#include "vendors/VendorTableFile.h"

#include <sys/stat.h>
#include <zlib.h>

#include <QtGlobal>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "toolkit/MessageService.h"
#include "toolkit/PrivateTempFolder.h"
#include "toolkit/kwResource.h"

namespace {
// zlib does not record the inflated size. The table packs to about a sixth of
// its size, so eight times the packed bytes is nearly always one pass; the
// buffer doubles when it fills. A stream that inflates beyond the cap is not
// one of ours.
constexpr std::size_t kFirstGuessFactor = 8;
constexpr std::size_t kSmallestBuffer = 64 * 1024;
constexpr std::size_t kLargestTable = 256 * 1024 * 1024;
}  // namespace

VendorTableFile::VendorTableFile(std::string resourceName)
    : resourceName_(std::move(resourceName)), file_(Layout(), std::string(kDeclaredName)) {
  // The packed table is compiled into the vendors library; naming its
  // registration here makes the linker keep it in every program that uses this
  // class, where it registers itself before main.
  Q_INIT_RESOURCE(vendors);
}

VendorTableFile::~VendorTableFile() { Release(); }

DataFileLayout VendorTableFile::Layout() {
  return {"VendorTable", {{"SID", 9}, {"SVENDOR", 64}}, "PKID", {"SID"}, false};
}

void VendorTableFile::Prepare() {
  if (Start()) {
    // The loader and its copy of the bytes are gone before the file is opened.
    kwResource resources;
    if (resources.LoadImage(resourceName_) != 0) Unpack(resources.RESOURCEINFO.SDATA);
  }
}

void VendorTableFile::Prepare(std::string_view packed) {
  if (Start()) Unpack(packed);
}

bool VendorTableFile::Start() {
  Release();
  prepared_ = true;
  openResult_ = 0;
  // GetTempPath has already told the user when no private folder could be had.
  // Falling back to a path beside the program would let an elevated instance
  // write there, so the table stays unpacked and only the maker's labels remain.
  const std::string folder = tools_.GetTempPath();
  path_ = folder.empty() ? std::string() : tools_.BuildPath(folder, kFileName);
  if (path_.empty()) return false;
  file_.SetName(path_);
  kwTools::DeleteFileSilently(path_);
  // Copies of instances killed before they had renamed theirs (SIGKILL, a
  // crash, a power cut): 4 MB each, in a folder that is often a small tmpfs.
  // Cleared here rather than avoided at the source: an unnamed file
  // (O_TMPFILE) linked into place once complete is not offered by every file
  // system the folder may be on (NFS, an older overlayfs), and would clear
  // nothing that runs killed before left. The folder is private, so every
  // such name in it is one of ours; the copies of live instances are locked.
  PrivateTempFolder::RemoveAbandonedFiles(path_);
  return true;
}

// Other instances of the same user unpack into the same folder at the same
// time, and delete the table at their exit. So each writes its copy under a
// name of its own and opens it there; only an open copy is renamed into place.
// Whatever happens to the name afterwards, the open copy stays readable.
void VendorTableFile::Unpack(std::string_view packed) {
  const std::string table = Inflate(packed);
  if (table.empty()) return;
  // Exactly the inflated bytes: the last page of a database may well end in
  // spaces, and cutting them would damage the file.
  // Held until it is renamed into place (or for as long as it serves under its
  // own name), so that no other instance's start takes it for abandoned.
  PrivateTempFolder::HeldFile held = PrivateTempFolder::WriteHeldFile(path_, table, 0600);
  const std::string& own = held.path;
  if (own.empty()) {
    const int error = errno;
    MessageService::Show("The MAC vendor table could not be written to " + path_ + " (" + std::strerror(error) +
                             "), so only the maker's own devices get a description.||Make room in that folder "
                             "and start Vantrel again.",
                         "Vantrel", MessageIcon::Warning);
    return;
  }
  file_.SetName(own);
  openResult_ = tools_.OpenDataFile(file_, DataFile::kReadWriteDenyNone, false, false);
  if (openResult_ == 0) {
    kwTools::DeleteFileSilently(own);
    file_.SetName(path_);
    return;
  }
  // Nobody else uses our copy's name, so what it names now is what gets renamed.
  struct stat st {};
  if (::lstat(own.c_str(), &st) == 0 && ::rename(own.c_str(), path_.c_str()) == 0) {
    file_.SetName(path_);
    placed_ = Placed{st.st_dev, st.st_ino};
    return;
  }
  // Something that is no file (a folder, say) holds the name. The open copy
  // still serves this run; the installer should clear the name.
  const int error = errno;
  ownCopy_ = own;
  ownCopyLock_ = std::move(held.lock);
  MessageService::Show("Vantrel could not put its MAC vendor table at " + path_ + " (" + std::strerror(error) +
                           ").||It uses a copy under another name for now. Remove whatever is at " + path_ +
                           " so that Vantrel can keep its table there.",
                       "Vantrel", MessageIcon::Warning);
}

void VendorTableFile::Release() {
  if (!prepared_) return;
  tools_.CloseDataFile(file_, openResult_);
  if (!ownCopy_.empty()) {
    kwTools::DeleteFileSilently(ownCopy_);
    ownCopyLock_.Reset();
  } else if (placed_) {
    // Only our own copy: a newer instance may have put its table there since.
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == placed_->dev && st.st_ino == placed_->ino) {
      kwTools::DeleteFileSilently(path_);
    }
  }
  file_.SetName(path_);
  ownCopy_.clear();
  placed_.reset();
  openResult_ = 0;
  prepared_ = false;
}

std::string VendorTableFile::Inflate(std::string_view packed) {
  if (packed.empty() || packed.size() > UINT_MAX) return {};
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return {};
  stream.next_in = reinterpret_cast<const Bytef*>(packed.data());
  stream.avail_in = static_cast<uInt>(packed.size());

  std::string out(std::min(std::max(packed.size() * kFirstGuessFactor, kSmallestBuffer), kLargestTable), '\0');
  int rc = Z_OK;
  while (rc == Z_OK) {
    if (stream.total_out == out.size()) {
      if (out.size() >= kLargestTable) break;
      out.resize(std::min(out.size() * 2, kLargestTable));
    }
    const std::size_t done = stream.total_out;
    stream.next_out = reinterpret_cast<Bytef*>(out.data() + done);
    stream.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - done, UINT_MAX));
    // Z_BUF_ERROR here means the input ran out before the stream's end: a
    // truncated resource, which counts as damaged.
    rc = inflate(&stream, Z_NO_FLUSH);
  }
  const bool complete = rc == Z_STREAM_END;
  out.resize(complete ? stream.total_out : 0);
  inflateEnd(&stream);
  return out;
}
