/*
 * Opens a keyed SQLite file for lookups by key, but only after checking that it is a regular file,
 * that it allows the requested access, that its table matches the declared layout and that it
 * passes a quick integrity check. It then prepares one persistent SELECT, which Fetch reuses for
 * every lookup. Each operation ends by setting the error code and text through SetError, and
 * CodeFor folds SQLite result codes into the class's small codes. Every failure in Open goes
 * through Reset, as Close does, so IsOpen is true only after the whole of Open succeeds. Create
 * works through a separate connection and leaves the object closed, so Open must follow it.
 */
#include "toolkit/DataFile.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "toolkit/kwTools.h"

namespace {
// Each embedded double quote is doubled so that any name reads as one identifier: a"b becomes
// "a""b".
std::string Quoted(const std::string& identifier) {
  std::string out = "\"";
  for (char c : identifier) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// A value longer than its column is cut on a character boundary: cut by bytes,
// a name whose last character straddles the width would end in half a UTF-8
// sequence, and no later cut by characters could tell it from a whole one.
std::string Fit(const unsigned char* text, int bytes, std::size_t width) {
  // A NULL column arrives as a null pointer and is read as empty, which leaves the field all
  // spaces. The length comes from the byte count, not from a terminator.
  const std::string_view stored =
      text ? std::string_view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(bytes))
           : std::string_view();
  std::string value = kwTools::CutUtf8(stored, width);
  // A shorter value is padded with spaces: with width 5, "ab" becomes "ab   ".
  value.resize(width, ' ');
  return value;
}

int CodeFor(int sqliteCode) {
  // Open turns on extended result codes, which keep the primary code in the low byte. Masking with
  // 0xFF therefore maps every variant of BUSY, LOCKED and the others onto its primary case.
  switch (sqliteCode & 0xFF) {
    case SQLITE_CORRUPT:
      return DataFile::kKeyFileDamaged;
    case SQLITE_NOTADB:
      return DataFile::kInvalidDeclaration;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return DataFile::kFileLocked;
    case SQLITE_PERM:
    case SQLITE_READONLY:
      return DataFile::kAccessDenied;
    case SQLITE_CANTOPEN:
      return DataFile::kNotFound;
    default:
      return DataFile::kOtherError;
  }
}
}  // namespace

DataFile::DataFile(DataFileLayout layout, std::string name)
    : layout_(std::move(layout)), name_(std::move(name)), record_(layout_.columns.size()) {
  // Each field starts as width spaces, so Field returns a full-width blank before any Fetch.
  for (std::size_t i = 0; i < record_.size(); ++i) record_[i].assign(layout_.columns[i].width, ' ');
}

DataFile::~DataFile() { Reset(); }

void DataFile::SetError(int code, std::string text) {
  error_ = code;
  errorText_ = std::move(text);
}

void DataFile::Reset() {
  if (fetch_) sqlite3_finalize(fetch_);
  fetch_ = nullptr;
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

void DataFile::Open(int accessMode) {
  if (IsOpen()) return SetError(kAlreadyOpen, "File Already Open");
  struct stat st {};
  // lstat judges a symbolic link itself rather than its target, so the S_ISREG test below rejects
  // it.
  if (::lstat(name_.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return SetError(kNotFound, "File Not Found");
    if (errno == EACCES) return SetError(kAccessDenied, "Access Denied");
    return SetError(kOtherError, std::strerror(errno));
  }
  // A link or a pipe planted at the name is no data file of ours: never follow
  // it, never block on it.
  if (!S_ISREG(st.st_mode)) return SetError(kInvalidDeclaration, "Not a regular file");
  // Only the access nibble decides. kReadOnlyDenyNone (0x40) opens read-only, kReadWriteDenyNone
  // (0x42) opens read-write, and the sharing bits are ignored.
  const bool readOnly = (accessMode & 0x0F) == 0;
  // SQLite quietly falls back to read-only on a write-protected file; the program
  // asked for write access, so that is a refusal here.
  if (::faccessat(AT_FDCWD, name_.c_str(), readOnly ? R_OK : R_OK | W_OK, AT_EACCESS) != 0) {
    return SetError(errno == EACCES || errno == EROFS ? kAccessDenied : kOtherError, std::strerror(errno));
  }
  const int flags =
      (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
  int rc = sqlite3_open_v2(name_.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A handle can be returned even when opening fails, and its message is more specific. Reset
    // then closes it.
    SetError(CodeFor(rc), db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
    return Reset();
  }
  sqlite3_extended_result_codes(db_, 1);
  // Nothing is ever written through an open DataFile, so the shared lock taken by
  // the first read is kept until Close: each fetch then costs no lock and no
  // journal check, and other readers are not hindered.
  sqlite3_exec(db_, "PRAGMA locking_mode=EXCLUSIVE", nullptr, nullptr, nullptr);
  // LayoutMatches has already set the error, so all that is left is to release the connection.
  if (!LayoutMatches()) return Reset();

  // A damaged tree would answer lookups wrongly or not at all; find it now.
  sqlite3_stmt* check = nullptr;
  // quick_check(1) stops at the first problem and answers "ok" for a sound file. Any other answer,
  // or no answer because stepping failed, counts as damage, reported with that text or with
  // SQLite's error string.
  rc = sqlite3_prepare_v2(db_, "PRAGMA quick_check(1)", -1, &check, nullptr);
  std::string verdict;
  if (rc == SQLITE_OK && sqlite3_step(check) == SQLITE_ROW) {
    verdict = reinterpret_cast<const char*>(sqlite3_column_text(check, 0));
  } else {
    rc = sqlite3_errcode(db_);
  }
  sqlite3_finalize(check);
  if (verdict != "ok") {
    SetError(kKeyFileDamaged, verdict.empty() ? sqlite3_errstr(rc) : verdict);
    return Reset();
  }

  std::string sql = "SELECT ";
  // For columns a and b, table t and key k this builds: SELECT "a", "b" FROM "t" WHERE "k" = ?1.
  // The parameter numbers follow keyColumns, which is the order Fetch binds in.
  for (std::size_t i = 0; i < layout_.columns.size(); ++i) sql += (i ? ", " : "") + Quoted(layout_.columns[i].name);
  sql += " FROM " + Quoted(layout_.table) + " WHERE ";
  for (std::size_t i = 0; i < layout_.keyColumns.size(); ++i) {
    sql += (i ? " AND " : "") + Quoted(layout_.keyColumns[i]) + " = ?" + std::to_string(i + 1);
  }
  rc = sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &fetch_, nullptr);
  if (rc != SQLITE_OK) {
    // A prepare error that CodeFor does not single out means the statement does not fit the file,
    // so it is reported as an invalid declaration.
    SetError(CodeFor(rc) == kOtherError ? kInvalidDeclaration : CodeFor(rc), sqlite3_errmsg(db_));
    return Reset();
  }
  SetError(0, {});
}

bool DataFile::LayoutMatches() {
  sqlite3_stmt* info = nullptr;
  // pk is the column's 1-based position within the primary key, or 0 for a column outside the key.
  const std::string sql = "SELECT name, pk FROM pragma_table_info(?1) ORDER BY cid";
  int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &info, nullptr);
  if (rc != SQLITE_OK) {
    SetError(CodeFor(rc), sqlite3_errmsg(db_));
    return false;
  }
  sqlite3_bind_text(info, 1, layout_.table.c_str(), -1, SQLITE_TRANSIENT);
  std::vector<std::string> names;
  std::vector<std::string> key(layout_.keyColumns.size());
  bool keyFits = true;
  while ((rc = sqlite3_step(info)) == SQLITE_ROW) {
    const std::string name = reinterpret_cast<const char*>(sqlite3_column_text(info, 0));
    const int pk = sqlite3_column_int(info, 1);
    names.push_back(name);
    if (pk > 0) {
      // A key position larger than the declared key count means the file's key has more columns
      // than declared. It is marked as unfit instead of being used as an index out of range.
      if (static_cast<std::size_t>(pk) > key.size()) keyFits = false;
      else key[static_cast<std::size_t>(pk) - 1] = name;
    }
  }
  sqlite3_finalize(info);
  if (rc != SQLITE_DONE) {
    SetError(CodeFor(rc), sqlite3_errstr(rc));
    return false;
  }
  // The file fits only when its column names match the declaration in the same order and its key
  // columns match keyColumns position by position. A missing table yields no rows and so fails
  // against any non-empty declaration.
  bool same = keyFits && key == layout_.keyColumns && names.size() == layout_.columns.size();
  for (std::size_t i = 0; same && i < names.size(); ++i) same = names[i] == layout_.columns[i].name;
  if (!same) SetError(kInvalidDeclaration, "Invalid Record Declaration");
  return same;
}

void DataFile::Create() {
  if (IsOpen()) return SetError(kAlreadyOpen, "File Already Open");
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(name_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc == SQLITE_OK) {
    // IF NOT EXISTS keeps an existing table of that name as it is, so Create succeeds on such a
    // file without checking its layout.
    std::string sql = "CREATE TABLE IF NOT EXISTS " + Quoted(layout_.table) + " (";
    for (const auto& c : layout_.columns) sql += Quoted(c.name) + " TEXT NOT NULL, ";
    sql += "CONSTRAINT " + Quoted(layout_.keyName) + " PRIMARY KEY (";
    for (std::size_t i = 0; i < layout_.keyColumns.size(); ++i) sql += (i ? ", " : "") + Quoted(layout_.keyColumns[i]);
    sql += ")) WITHOUT ROWID";
    rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  }
  if (rc != SQLITE_OK) {
    // A file that cannot be opened while creating it is reported as access denied rather than as
    // not found.
    SetError(CodeFor(rc) == kNotFound ? kAccessDenied : CodeFor(rc), db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
  } else {
    SetError(0, {});
  }
  sqlite3_close_v2(db);
}

void DataFile::Close() {
  Reset();
  SetError(0, {});
}

bool DataFile::Fetch(const std::vector<std::string_view>& key) {
  if (!fetch_) {
    SetError(kNotOpen, "File Not Open");
    return false;
  }
  sqlite3_reset(fetch_);
  for (std::size_t i = 0; i < key.size() && i < layout_.keyColumns.size(); ++i) {
    // SQLITE_STATIC means the key bytes are not copied, so they must stay valid through the step
    // below. Key values beyond the number of key columns are ignored.
    sqlite3_bind_text(fetch_, static_cast<int>(i + 1), key[i].data(), static_cast<int>(key[i].size()), SQLITE_STATIC);
  }
  const int rc = sqlite3_step(fetch_);
  if (rc == SQLITE_ROW) {
    for (std::size_t i = 0; i < record_.size(); ++i) {
      const int col = static_cast<int>(i);
      record_[i] = Fit(sqlite3_column_text(fetch_, col), sqlite3_column_bytes(fetch_, col), layout_.columns[i].width);
    }
    // The statement is reset at once so that it does not stay mid-step between fetches. record_
    // already holds copies of the values.
    sqlite3_reset(fetch_);
    SetError(0, {});
    return true;
  }
  sqlite3_reset(fetch_);
  // On any failure record_ keeps whatever the previous successful Fetch put there.
  if (rc == SQLITE_DONE) SetError(kRecordNotFound, "Record Not Found");
  else SetError(CodeFor(rc), sqlite3_errstr(rc));
  return false;
}
