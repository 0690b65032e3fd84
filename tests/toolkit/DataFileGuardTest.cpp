/*
 * Tests kwTools::OpenDataFile and CloseDataFile on DataFile tables stored as SQLite databases.
 * They cover the return codes for a fresh open, an open of a file already open, and a failed open;
 * how fetched values are padded and cut; and which messages a RecordingMessagePresenter records
 * for missing, damaged, wrongly laid out and unreadable files. Each table is made by
 * DataFile::Create and then filled or changed directly through sqlite3. Every test works in its
 * own ScratchFolder.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/RecordingMessagePresenter.h"
#include "support/ScratchFolder.h"
#include "toolkit/DataFile.h"
#include "toolkit/kwTools.h"

namespace fs = std::filesystem;

namespace {
const kwTools tools;
constexpr int kMode = DataFile::kReadWriteDenyNone;

DataFileLayout Layout(bool createAllowed = false) {
  // VendorTable has a 9-wide SID and a 64-wide SVENDOR, keyed by PKID over SID. createAllowed is
  // passed through, and the missing-file cases depend on it.
  return {"VendorTable", {{"SID", 9}, {"SVENDOR", 64}}, "PKID", {"SID"}, createAllowed};
}

// A failed ASSERT here returns from Exec only: the failure is recorded, but the calling test keeps
// running.
void Exec(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// A table file with enough rows for several tree pages.
std::string MakeTable(const ScratchFolder& dir) {
  std::string path = dir / "table.tps";
  DataFile file(Layout(), path);
  file.Create();
  std::string sql = "BEGIN;";
  for (int i = 0; i < 3000; ++i) {
    char sid[16];
    // %06X plus three spaces gives a 9-character key padded like the stored SID, so row 42 becomes
    // "00002A   ".
    std::snprintf(sid, sizeof sid, "%06X   ", i);
    sql += "INSERT INTO VendorTable VALUES('" + std::string(sid) + "', 'Vendor number " + std::to_string(i) + "');";
  }
  // All 3000 inserts run in one transaction, so they are committed once instead of once per row.
  Exec(path, sql + "COMMIT;");
  return path;
}

TEST(DataFileGuard, OpensFetchesAndClosesOnlyWhatItOpened) {
  ScratchFolder dir;
  DataFile file(Layout(), MakeTable(dir));
  RecordingMessagePresenter messages;
  // 1 means this call opened the file. The later lines show 2 for a file that was already open,
  // and 0 for a failure.
  ASSERT_EQ(tools.OpenDataFile(file, kMode, false, false), 1);
  ASSERT_TRUE(file.Fetch({"00002A   "}));
  // The value comes back padded with spaces to the column width: 16 characters of text plus 48
  // spaces.
  EXPECT_EQ(file.Field(1), "Vendor number 42" + std::string(64 - 16, ' '));
  EXPECT_FALSE(file.Fetch({"00002A"}));  // the whole padded key or nothing
  EXPECT_EQ(file.ErrorCode(), DataFile::kRecordNotFound);

  EXPECT_EQ(tools.OpenDataFile(file, kMode, false, true), 2);  // already open
  // Closing with 2, the code returned for an already-open file, leaves the file open, and so does
  // 0; only 1 closes it.
  tools.CloseDataFile(file, 2);
  EXPECT_TRUE(file.IsOpen());
  file.Open(kMode);
  EXPECT_EQ(file.ErrorCode(), DataFile::kAlreadyOpen);
  tools.CloseDataFile(file, 0);
  EXPECT_TRUE(file.IsOpen());
  tools.CloseDataFile(file, 1);
  EXPECT_FALSE(file.IsOpen());
  // After the real close, Fetch fails with kNotOpen rather than kRecordNotFound.
  EXPECT_FALSE(file.Fetch({"00002A   "}));
  EXPECT_EQ(file.ErrorCode(), DataFile::kNotOpen);
  // Nothing was shown: every open either had messages off or found the file already open.
  EXPECT_TRUE(messages.shown.empty());
}

TEST(DataFileGuard, CutsALongValueOnlyBetweenCharacters) {
  // The 64-byte column of a table whose names another program wrote: a cut
  // inside a character would leave half of it, a lone lead byte, at the end.
  struct Case {
    const char* what;
    std::string stored;
    std::string fetched;  // before the padding
  };
  // Each stored value is one or two bytes past the 64-byte column, or fits exactly. For example,
  // 63 a's plus a two-byte sequence is 65 bytes, so the whole sequence is dropped and 63 bytes
  // remain.
  const std::string a63(63, 'a'), a62(62, 'a'), a61(61, 'a');
  const Case cases[] = {
      {"two-byte character across the width", a63 + "\xC3\xA9", a63},
      {"three-byte character across the width", a62 + "\xE2\x82\xAC", a62},
      {"four-byte character across the width", a61 + "\xF0\x9F\x93\xB7", a61},
      {"four-byte character, one byte beyond", a62 + "\xF0\x9F\x93\xB7", a62},
      {"two-byte character that just fits", a62 + "\xC3\xA9", a62 + "\xC3\xA9"},
      {"longer ASCII cut at the width", a63 + "bc", a63 + "b"},
  };
  ScratchFolder dir;
  const std::string path = dir / "names.tps";
  DataFile file(Layout(), path);
  file.Create();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* insert = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO VendorTable VALUES(?1, ?2)", -1, &insert, nullptr), SQLITE_OK);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The key is the case index followed by eight spaces, such as "3" and eight spaces, so every
    // key is nine characters long.
    const std::string key = std::to_string(i) + std::string(8, ' ');
    sqlite3_bind_text(insert, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, cases[i].stored.data(), static_cast<int>(cases[i].stored.size()), SQLITE_STATIC);
    EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE);
    // The reset lets the one prepared statement be stepped again, with the next case's values
    // bound.
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_close(db);

  ASSERT_EQ(tools.OpenDataFile(file, kMode, false, false), 1);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    ASSERT_TRUE(file.Fetch({std::to_string(i) + std::string(8, ' ')}));
    std::string expected = cases[i].fetched;
    // The cut text is padded with spaces to 64, which is the form Field returns.
    expected.resize(64, ' ');
    EXPECT_EQ(file.Field(1), expected);
  }
  tools.CloseDataFile(file, 1);
}

TEST(DataFileGuard, MissingFileByCreateAndMessageSettings) {
  // The missing-file question below cuts this description to its first 31 characters.
  const std::string longDescription = "A description of forty characters.......";
  ASSERT_EQ(longDescription.size(), 40u);
  struct Case {
    bool createMissing;
    bool showMessages;
    bool createAllowed;
    std::string description;
    MessageAnswer answer;
    unsigned char expected;
    bool created;
    std::string message;  // empty: no message
    std::string caption;
  };
  const std::string missing = "File not found : ";
  // Rows give createMissing, showMessages, createAllowed, description, answer, return value,
  // whether the file exists afterwards, message suffix and caption. With messages off,
  // createMissing creates silently even when creation is not allowed. With messages on, the
  // question is asked and a No answer returns 0. Without createMissing, a file that does not allow
  // creation gets only an Information message.
  const Case cases[] = {
      {false, false, true, "", MessageAnswer::Yes, 0, false, "", ""},
      {true, false, false, "", MessageAnswer::No, 1, true, "", ""},
      {true, true, false, longDescription, MessageAnswer::No, 0, false,
       "||Description : A description of forty characte||Create this file ?", "Question"},
      {true, true, false, "", MessageAnswer::Yes, 1, true, "||Create this file ?", "Question"},
      {false, true, true, "", MessageAnswer::Yes, 1, true, "||Description : ||Create this file ?", "Question"},
      {false, true, false, "tbl", MessageAnswer::Yes, 0, false,
       "||Description : tbl||This file does not allow realtime creation.", "Information"},
  };
  for (const Case& c : cases) {
    ScratchFolder dir;
    const std::string path = dir / "missing.tps";
    DataFile file(Layout(c.createAllowed), path);
    RecordingMessagePresenter messages;
    // Each case queues one answer; the rows that show no message leave it unused.
    messages.answers.push_back(c.answer);
    EXPECT_EQ(tools.OpenDataFile(file, kMode, c.createMissing, c.showMessages, c.description), c.expected);
    EXPECT_EQ(fs::exists(path), c.created);
    if (c.message.empty()) {
      EXPECT_TRUE(messages.shown.empty());
    } else {
      // The expected text is "File not found : ", then the path, then the row's suffix.
      ASSERT_TRUE(messages.ShowedOnly(c.caption, missing + path + c.message));
    }
  }
}

TEST(DataFileGuard, FailedCreationIsReported) {
  ScratchFolder dir;
  // None of these folders exist under the scratch folder, so creation fails after the question is
  // answered.
  DataFile file(Layout(true), dir / "no/such/folder/x.tps");
  RecordingMessagePresenter messages;
  // Yes answers the create question, and Ok dismisses the error message that follows.
  messages.answers = {MessageAnswer::Yes, MessageAnswer::Ok};
  EXPECT_EQ(tools.OpenDataFile(file, kMode, true, true), 0);
  ASSERT_EQ(messages.shown.size(), 2u);
  EXPECT_EQ(messages.shown[1].caption, "Error");
  // rfind at position 0 only checks that the text starts with this prefix, because the detail
  // after "Error = " varies.
  EXPECT_EQ(
      messages.shown[1].text.rfind("File creation failed.||Unable to create file = " + file.Name() + "||Error = ", 0),
      0u);
}

TEST(DataFileGuard, DamagedTreeIsReportedEvenWithMessagesOff) {
  ScratchFolder dir;
  const std::string path = MakeTable(dir);
  {
    // Scribble over the header of the table's second page (a tree page).
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    // The 8 bytes land at offset 8192, which is the start of a page given the 4096-byte pages this
    // offset assumes.
    f.seekp(4096 * 2);
    const char junk[] = "\x77\x77\x77\x77\x77\x77\x77\x77";
    f.write(junk, 8);
  }
  DataFile file(Layout(), path);
  RecordingMessagePresenter messages;
  EXPECT_EQ(tools.OpenDataFile(file, kMode, false, false), 0);
  EXPECT_EQ(file.ErrorCode(), DataFile::kKeyFileDamaged);
  // The failed open leaves the file closed.
  EXPECT_FALSE(file.IsOpen());
  ASSERT_TRUE(
      messages.ShowedOnly("Index/Key Error", "Crtitical Error, Key Files Damaged .. " + path, MessageIcon::Warning));
}

TEST(DataFileGuard, WrongLayoutIsAnInvalidDeclaration) {
  struct Case {
    const char* sql;
    const char* what;
  };
  // Each table differs from Layout in exactly one way, and every such difference gives
  // kInvalidDeclaration.
  const Case cases[] = {
      {"CREATE TABLE Other (SID TEXT PRIMARY KEY, SVENDOR TEXT)", "table missing"},
      {"CREATE TABLE VendorTable (SID TEXT PRIMARY KEY, NAME TEXT)", "column renamed"},
      {"CREATE TABLE VendorTable (SID TEXT, SVENDOR TEXT PRIMARY KEY)", "other key"},
      {"CREATE TABLE VendorTable (SID TEXT PRIMARY KEY, SVENDOR TEXT, EXTRA TEXT)", "extra column"},
  };
  const std::string description = "A description of forty characters.......";
  for (const Case& c : cases) {
    ScratchFolder dir;
    const std::string path = dir / "layout.tps";
    Exec(path, c.sql);
    DataFile file(Layout(), path);
    RecordingMessagePresenter messages;
    // The same DataFile is opened twice: first quietly, which records nothing, then with messages
    // and the full 40-character description.
    EXPECT_EQ(tools.OpenDataFile(file, kMode, false, false), 0) << c.what;
    EXPECT_EQ(file.ErrorCode(), DataFile::kInvalidDeclaration) << c.what;
    EXPECT_TRUE(messages.shown.empty()) << c.what;
    EXPECT_EQ(tools.OpenDataFile(file, kMode, false, true, description), 0);
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].text, "Invalid Record Declaration||Description = " + description);  // not cut
    EXPECT_EQ(messages.shown[0].caption, "File Open Error");
  }
  ScratchFolder dir;
  // This file is not a database at all. With no description given, the message names the file
  // instead.
  std::ofstream(dir / "text.tps") << "this is no database at all, just some words in a file";
  DataFile text(Layout(), dir / "text.tps");
  RecordingMessagePresenter messages;
  EXPECT_EQ(tools.OpenDataFile(text, kMode, false, true), 0);
  ASSERT_EQ(messages.shown.size(), 1u);
  EXPECT_EQ(messages.shown[0].text, "Invalid Record Declaration||File name = " + text.Name());
}

TEST(DataFileGuard, AccessDenied) {
  ScratchFolder dir;
  const std::string path = MakeTable(dir);
  ::chmod(path.c_str(), 0400);
  // Root reads and writes anything; judge as an ordinary user in a child process.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // As root, the child opens the scratch folder to others and drops to user and group 65534, so
    // the 0400 file becomes unreadable to it. setgid comes first because it needs privileges that
    // setuid gives up. Exit 10 marks a failed drop.
    if (::geteuid() == 0) {
      ::chmod(dir.Path().c_str(), 0755);
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
      ::chmod(path.c_str(), 0400);
    }
    DataFile file(Layout(), path);
    RecordingMessagePresenter messages;
    // Both opens fail on the same file; only the second one, with messages on, shows a message.
    const unsigned char quiet = tools.OpenDataFile(file, kMode, false, false);
    const unsigned char loud = tools.OpenDataFile(file, kMode, false, true);
    // The child reports through its exit code, because gtest expectations in a forked child do not
    // reach the parent's results.
    const bool ok = quiet == 0 && loud == 0 && file.ErrorCode() == DataFile::kAccessDenied &&
                    messages.shown.size() == 1 && messages.shown[0].caption == "Access Denied" &&
                    messages.shown[0].text.find("||File = " + path) != std::string::npos;
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child killed by a signal fails here; any non-zero exit, including 10, fails the next check.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
}  // namespace
