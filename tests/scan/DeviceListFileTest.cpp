/*
 * Checks that DeviceListFile renders device rows as an aligned table, CSV or JSON, writes them to
 * a file chosen by its extension, and reads or parses JSON lists back into rows. Helpers build
 * fixed rows (Rows, Shared, Identified, Repeated), which the tests render and compare against
 * exact text, or write into a ScratchFolder and read back. Parse and Read must give the same
 * result for the same bytes, and Read puts the file's path before Parse's error words. Other tests
 * bound what Read accepts in kind, size and row count. They also show that hostile text cannot
 * break any format, and that a failed write leaves the earlier file as it was.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/UntrustedText.h"
#include "scan/DeviceListFile.h"
#include "support/CsvRecords.h"
#include "support/ScratchFolder.h"
#include "support/SmallFileSystem.h"

// The identity fields of a row that knows nothing of itself.
#define NO_IDENTITY_BEYOND_ONVIF \
  ", \"manufacturer\": \"\", \"serial\": \"\", \"details\": \"\", \"ipv6\": \"\", \"methods\": \"\""
// Both macros are spliced into the expected JSON by adjacent string literals. Together they list
// the identity keys that follow "duplicate", each with an empty value, in the order the writer
// emits them: name, model, title, server, dns, onvif, then the five of NO_IDENTITY_BEYOND_ONVIF.
#define NO_IDENTITY \
  ", \"name\": \"\", \"model\": \"\", \"title\": \"\", \"server\": \"\", \"dns\": \"\", \"onvif\": \"\"" \
  NO_IDENTITY_BEYOND_ONVIF

namespace {
// Returns the file's whole contents; binary mode keeps CSV's "\r\n" line ends unchanged, so the
// text compares exactly with Render's string.
std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Three rows. The first has BYQUARNEL_ITEM set and a description padded with 51 trailing spaces,
// the second a description holding a comma and quotes, and the third nothing but an address.
std::vector<DeviceRow> Rows() {
  DeviceRow maker;
  maker.SetAddress("10.77.0.11");
  maker.SMAC = "0A:C5:D2:E1:00:11";
  // The padding never reaches the output: every format shows this description with its trailing
  // spaces trimmed.
  maker.SVENDOR = std::string("** Sendora **") + std::string(51, ' ');
  // Shown as maker true in every format; rows that leave it unset show false.
  maker.BYQUARNEL_ITEM = 1;
  DeviceRow quoted;
  quoted.SetAddress("10.77.0.20");
  quoted.SMAC = "00:1A:2B:00:00:20";
  quoted.SVENDOR = "Acme, \"Best\" Cameras";
  DeviceRow far;
  far.SetAddress("10.78.0.10");
  return {maker, quoted, far};
}

TEST(DeviceListFile, RendersCsvAndJson) {
  // Each CSV line ends in "\r\n" and keeps all 16 fields even when they are empty. The second
  // description is quoted because it holds a comma, and each inner quote is doubled.
  EXPECT_EQ(DeviceListFile::Render(Rows(), DeviceListFile::Format::Csv),
            "ip,mac,description,maker,duplicate,name,model,title,server,dns,onvif,manufacturer,serial,details,ipv6,methods\r\n"
            "10.77.0.11,0A:C5:D2:E1:00:11,** Sendora **,true,false,,,,,,,,,,,\r\n"
            "10.77.0.20,00:1A:2B:00:00:20,\"Acme, \"\"Best\"\" Cameras\",false,false,,,,,,,,,,,\r\n"
            "10.78.0.10,,,false,false,,,,,,,,,,,\r\n");
  // JSON puts one object on each line, indented by a space, with ",\n" between objects. Inner
  // quotes are escaped with a backslash, and every key is written even when its value is empty.
  EXPECT_EQ(DeviceListFile::Render(Rows(), DeviceListFile::Format::Json),
            "[\n"
            " {\"ip\": \"10.77.0.11\", \"mac\": \"0A:C5:D2:E1:00:11\", \"description\": \"** Sendora **\", \"maker\": "
            "true, \"duplicate\": false" NO_IDENTITY
            "},\n"
            " {\"ip\": \"10.77.0.20\", \"mac\": \"00:1A:2B:00:00:20\", \"description\": \"Acme, \\\"Best\\\" "
            "Cameras\", \"maker\": false, \"duplicate\": false" NO_IDENTITY
            "},\n"
            " {\"ip\": \"10.78.0.10\", \"mac\": \"\", \"description\": \"\", \"maker\": false, \"duplicate\": "
            "false" NO_IDENTITY
            "}\n"
            "]\n");
  // An empty list renders as "[]" on a single line.
  EXPECT_EQ(DeviceListFile::Render({}, DeviceListFile::Format::Json), "[]\n");
}

// Ten new cameras on their factory default: every one is listed, and each
// format tells that they share the address.
std::vector<DeviceRow> Shared() {
  std::vector<DeviceRow> rows;
  // Two rows share one address, and sharing is set to 2, the number of devices at it; the third
  // row keeps its default sharing.
  for (const char* mac : {"00:1A:2B:00:00:01", "00:1A:2B:00:00:02"}) {
    DeviceRow r;
    r.SetAddress("10.77.0.64");
    r.SMAC = mac;
    r.SVENDOR = "Acme";
    r.sharing = 2;
    rows.push_back(r);
  }
  DeviceRow alone;
  alone.SetAddress("10.77.0.65");
  alone.SMAC = "00:1A:2B:00:00:03";
  alone.SVENDOR = "Acme";
  rows.push_back(alone);
  return rows;
}

TEST(DeviceListFile, MarksDevicesThatShareAnAddress) {
  // Each shared address gets an asterisk, and one footnote names the count and the address. Column
  // widths: 10 + 7 = 17 for the address, 17 + 2 = 19 for the MAC and 5 + 2 = 7 for Maker.
  // Description is the header's 11 + 2 = 13, since "Acme" is narrower. Lines with no device text
  // end right after the description, with no padding.
  EXPECT_EQ(DeviceListFile::Render(Shared(), DeviceListFile::Format::Table),
            "IP Address       MAC Address        Maker  Description  Device\n"
            "10.77.0.64*      00:1A:2B:00:00:01  no     Acme\n"
            "10.77.0.64*      00:1A:2B:00:00:02  no     Acme\n"
            "10.77.0.65       00:1A:2B:00:00:03  no     Acme\n"
            "* 2 devices answer at 10.77.0.64\n");
  // duplicate is true exactly for the rows whose sharing is 2.
  EXPECT_EQ(DeviceListFile::Render(Shared(), DeviceListFile::Format::Csv),
            "ip,mac,description,maker,duplicate,name,model,title,server,dns,onvif,manufacturer,serial,details,ipv6,methods\r\n"
            "10.77.0.64,00:1A:2B:00:00:01,Acme,false,true,,,,,,,,,,,\r\n"
            "10.77.0.64,00:1A:2B:00:00:02,Acme,false,true,,,,,,,,,,,\r\n"
            "10.77.0.65,00:1A:2B:00:00:03,Acme,false,false,,,,,,,,,,,\r\n");
  const std::string json = DeviceListFile::Render(Shared(), DeviceListFile::Format::Json);
  // Only a fragment is searched for, so this pins the key order and values of one object without
  // restating the whole document.
  EXPECT_NE(json.find("\"mac\": \"00:1A:2B:00:00:02\", \"description\": \"Acme\", \"maker\": false, "
                      "\"duplicate\": true" NO_IDENTITY "}"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"mac\": \"00:1A:2B:00:00:03\", \"description\": \"Acme\", \"maker\": false, "
                      "\"duplicate\": false" NO_IDENTITY "}"),
            std::string::npos)
      << json;
  // Nothing shared: no footnote.
  EXPECT_EQ(DeviceListFile::Render({Shared().back()}, DeviceListFile::Format::Table).find('*'), std::string::npos);
}

TEST(DeviceListFile, ReadsAListWrittenBeforeDuplicatesWereMarked) {
  ScratchFolder dir;
  // Written by hand with no duplicate key and no identity keys, so Read must accept entries that
  // lack them.
  std::ofstream(dir / "old.json") << "[\n {\"ip\": \"10.77.0.64\", \"mac\": \"00:1A:2B:00:00:01\", \"description\": "
                                     "\"Acme\", \"maker\": false}\n]\n";
  std::ofstream(dir / "new.json") << DeviceListFile::Render(Shared(), DeviceListFile::Format::Json);
  std::vector<DeviceRow> rows;
  std::string error;
  ASSERT_TRUE(DeviceListFile::Read(dir / "old.json", rows, error)) << error;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].SMAC, "00:1A:2B:00:00:01");
  // With no duplicate key, sharing reads as 1.
  EXPECT_EQ(rows[0].sharing, 1);
  EXPECT_TRUE(rows[0].identity.Empty());  // written before identity was learnt
  // rows is reused, and the count of 3 rather than 4 shows that Read replaces the vector's
  // contents instead of appending to them.
  ASSERT_TRUE(DeviceListFile::Read(dir / "new.json", rows, error)) << error;
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1].SMAC, "00:1A:2B:00:00:02");
  EXPECT_EQ(rows[1].sharing, 1);  // told of the earlier sweep, not of the next
}

TEST(DeviceListFile, ReadsItsOwnJsonBackAndRefusesOtherFiles) {
  ScratchFolder dir;
  std::ofstream(dir / "list.json") << DeviceListFile::Render(Rows(), DeviceListFile::Format::Json);
  std::vector<DeviceRow> rows;
  std::string error;
  ASSERT_TRUE(DeviceListFile::Read(dir / "list.json", rows, error)) << error;
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].SMAC, "0A:C5:D2:E1:00:11");
  // "maker": true in the file sets BYQUARNEL_ITEM back to 1.
  EXPECT_EQ(rows[0].BYQUARNEL_ITEM, 1);
  EXPECT_EQ(rows[1].SVENDOR, "Acme, \"Best\" Cameras");
  EXPECT_EQ(rows[2].SIPADDRESS, "10.78.0.10");

  // A device found by its MAC alone is saved with an empty address and read back.
  DeviceRow found;
  found.SMAC = "00:1B:21:3C:00:99";
  // found never gets an address, so only its MAC identifies it.
  std::ofstream(dir / "found.json") << DeviceListFile::Render({found}, DeviceListFile::Format::Json);
  ASSERT_TRUE(DeviceListFile::Read(dir / "found.json", rows, error)) << error;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].SIPADDRESS, "");
  EXPECT_EQ(rows[0].SMAC, "00:1B:21:3C:00:99");

  // Each is refused: an empty file, an object, numbers in the list, an ip that is not an address
  // beside an empty mac, an entry with no mac key, both fields empty, and a truncated list.
  for (const char* content : {"", "{}", "[1, 2]", "[{\"ip\": \"x\", \"mac\": \"\"}]", "[{\"ip\": \"10.0.0.1\"}]",
                              "[{\"ip\": \"\", \"mac\": \"\"}]", "[{"}) {
    std::ofstream(dir / "bad.json") << content;
    EXPECT_FALSE(DeviceListFile::Read(dir / "bad.json", rows, error)) << content;
  }
  // A path that does not exist is refused as well.
  EXPECT_FALSE(DeviceListFile::Read(dir / "missing.json", rows, error));
}

TEST(DeviceListFile, ReadsOnlyRegularFilesOfBoundedSize) {
  ScratchFolder dir;
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "folder");
  const std::string big = dir / "big.json";
  std::ofstream(big) << "[";
  // One byte over kMaxDeviceListBytes.
  std::filesystem::resize_file(big, DeviceListFile::kMaxDeviceListBytes + 1);
  std::vector<DeviceRow> rows;
  // Each must fail promptly with a one-line error: a FIFO, which would block an open until a
  // writer came; /dev/zero, which never ends; a directory; the oversize file; and an empty path.
  for (const std::string& path : {fifo, std::string("/dev/zero"), std::string(dir / "folder"), big, std::string()}) {
    std::string error;
    EXPECT_FALSE(DeviceListFile::Read(path, rows, error)) << path;  // nor hangs, nor throws
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(error.find('\n'), std::string::npos);
  }
  // Just inside the limit is read.
  std::string list = "[";
  // "[" is padded to kMaxDeviceListBytes - 1 bytes and "]" is added, so the file is exactly the
  // limit. That size is read while one byte more is refused: the bound is inclusive.
  list.resize(DeviceListFile::kMaxDeviceListBytes - 1, ' ');
  std::ofstream(dir / "spacious.json") << list << "]";
  std::string error;
  EXPECT_TRUE(DeviceListFile::Read(dir / "spacious.json", rows, error)) << error;
}

// A list of more devices than kMaxDeviceListRows is refused however small its
// entries, with the limit named; one at the limit reads whole. Commas inside
// texts and inner values count for nothing.
TEST(DeviceListFile, ReadsAtMostTheRowLimit) {
  ScratchFolder dir;
  // write builds a compact list of count entries in two alternating shapes. The even entries carry
  // commas, quotes, brackets and braces inside a string, so any count of raw punctuation would
  // overcount the entries.
  const auto write = [&](const std::string& name, std::size_t count) {
    std::string list = "[";
    for (std::size_t i = 0; i < count; ++i) {
      list += i ? "," : "";
      list +=
          i % 2 ? R"({"ip":"10.0.0.1","mac":""})" : R"({"ip":"10.0.0.2","mac":"","description":"a, \"b\", [c, {d}]"})";
    }
    std::ofstream(dir / name) << list << "]";
    return std::string(dir / name);
  };
  std::vector<DeviceRow> rows;
  std::string error;
  // Exactly kMaxDeviceListRows entries, 65536 by the error text below, are read in full.
  ASSERT_TRUE(DeviceListFile::Read(write("at.json", DeviceListFile::kMaxDeviceListRows), rows, error)) << error;
  ASSERT_EQ(rows.size(), DeviceListFile::kMaxDeviceListRows);
  EXPECT_EQ(rows[0].SVENDOR, "a, \"b\", [c, {d}]");
  EXPECT_EQ(rows[1].SIPADDRESS, "10.0.0.1");

  const std::string over = write("over.json", DeviceListFile::kMaxDeviceListRows + 1);
  EXPECT_FALSE(DeviceListFile::Read(over, rows, error));
  // One entry more, 65537, is refused, and the error is the path followed by the limit.
  EXPECT_EQ(error, over + " holds more devices than a device list can (65536)");
}

// Flattens each row to its address, MAC, description and identity.Best(), so two row vectors
// compare with one EXPECT_EQ; sharing and BYQUARNEL_ITEM are not part of the key.
std::vector<std::string> Keys(const std::vector<DeviceRow>& rows) {
  std::vector<std::string> out;
  for (const DeviceRow& r : rows)
    out.push_back(r.SIPADDRESS + " " + r.SMAC + " " + r.SVENDOR + " " + r.identity.Best());
  return out;
}

// Parse is Read without the file: the same rows, or the same words after
// the file's name, for the same bytes; and a failure leaves rows as they were.
TEST(DeviceListFile, ParsesBytesAsReadReadsThem) {
  const std::string notAList =
      "is not a device list (a JSON list saved by Vantrel or written by vantrel-scan --format json)";
  const std::string badEntry = "is not a device list: every entry needs an \"ip\" and a \"mac\"";
  std::string crowd = "[";
  // i runs from 0 to kMaxDeviceListRows inclusive, giving one more "{}" than the limit. On its own
  // an "{}" would fail as a bad entry, so expecting the row-limit error means the count is checked
  // before entries are validated.
  for (std::size_t i = 0; i <= DeviceListFile::kMaxDeviceListRows; ++i) crowd += i ? ",{}" : "{}";
  crowd += "]";
  struct Case {
    std::string bytes;
    std::size_t rows;   // read when error is empty
    std::string error;  // else the words after the file's name
  };
  // The "[]]" case means the input must be one list with nothing after it. The last case is
  // kMaxDeviceListBytes + 2 bytes, so Parse enforces the byte limit itself, not only Read.
  const Case cases[] = {
      {"[]", 0, ""},
      {" [\n]\n", 0, ""},
      {R"([{"ip": "10.0.0.1", "mac": "00:1A:2B:00:00:01", "description": "Acme, \"A\"", "maker": true},
           {"ip": "", "mac": "00:1A:2B:00:00:02", "name": "Gate", "duplicate": true},
           {"ip": "10.0.0.3", "mac": "", "title": "[x, {y}]"}])",
       3, ""},
      {"", 0, notAList},
      {"{}", 0, notAList},
      {"[", 0, notAList},
      {"[]]", 0, notAList},
      {"[1, 2]", 0, badEntry},
      {R"([{"ip": "x", "mac": ""}])", 0, badEntry},
      {R"([{"ip": "", "mac": ""}])", 0, badEntry},
      // A MAC that cleaning empties is no MAC to find a device by.
      {R"([{"ip": "", "mac": "\u001d\u200b"}])", 0, badEntry},
      {R"([{"ip": "10.0.0.1"}])", 0, badEntry},
      {crowd, 0, "holds more devices than a device list can (65536)"},
      {"[" + std::string(DeviceListFile::kMaxDeviceListBytes, ' ') + "]", 0,
       "is larger than a device list can be (16 MiB)"},
  };
  ScratchFolder dir;
  for (const Case& c : cases) {
    const std::string shown = c.bytes.substr(0, 60);
    // Both vectors start full, so a failed call can be shown to leave them exactly as they were.
    std::vector<DeviceRow> parsed = Rows(), read = Rows();
    std::string parseError, readError;
    const bool parsedOk = DeviceListFile::Parse(c.bytes, parsed, parseError);
    // Binary mode writes the case's bytes unchanged, so Read sees what Parse saw.
    std::ofstream(dir / "list.json", std::ios::binary) << c.bytes;
    const bool readOk = DeviceListFile::Read(dir / "list.json", read, readError);
    EXPECT_EQ(parsedOk, c.error.empty()) << shown << ": " << parseError;
    // Read and Parse must agree on success, and through Keys on the rows produced.
    EXPECT_EQ(readOk, parsedOk) << shown;
    EXPECT_EQ(Keys(read), Keys(parsed)) << shown;
    if (parsedOk) {
      EXPECT_EQ(parsed.size(), c.rows) << shown;
      continue;
    }
    EXPECT_EQ(parseError, c.error) << shown;
    // Read's error is the file's path, a space, then the same words that Parse gives.
    EXPECT_EQ(readError, std::string(dir / "list.json") + " " + c.error) << shown;
    EXPECT_EQ(Keys(parsed), Keys(Rows())) << "rows untouched: " << shown;
  }
  std::vector<DeviceRow> rows;
  std::string error;
  ASSERT_TRUE(DeviceListFile::Parse(cases[2].bytes, rows, error)) << error;
  EXPECT_EQ(rows[0].SVENDOR, "Acme, \"A\"");
  // "maker": true in the bytes sets BYQUARNEL_ITEM to 1, as it does when read from a file.
  EXPECT_EQ(rows[0].BYQUARNEL_ITEM, 1);
  EXPECT_EQ(rows[1].SIPADDRESS, "");
  EXPECT_EQ(rows[1].identity.Get(DeviceField::Name), "Gate");
  EXPECT_EQ(rows[1].sharing, 1) << "a list's duplicates told of its own sweep";
  EXPECT_EQ(rows[2].identity.Get(DeviceField::Title), "[x, {y}]");
}

// Fills the six identity fields the writers emit, plus Location, so the output shows which fields
// are written and which are left out.
DeviceIdentity Nvr() {
  DeviceIdentity id;
  id.Set(DeviceField::Name, "Lab NVR");
  id.Set(DeviceField::Model, "NV-1600");
  id.Set(DeviceField::Location, "Rack 1");  // shown in the tooltip, not written
  id.Set(DeviceField::Onvif, "urn:uuid:00000000-0000-0000-0000-000000000010");
  id.Set(DeviceField::Title, "Lab device nvr");
  id.Set(DeviceField::Server, "Lab-httpd/1.0");
  id.Set(DeviceField::Dns, "cam1.lab.example");
  return id;
}

// Devices that told all, some or nothing of themselves.
std::vector<DeviceRow> Identified() {
  // nvr tells everything, encoder only a title and a server, silent nothing, and far only a DNS
  // name with no MAC.
  DeviceRow nvr;
  nvr.SetAddress("10.77.0.10");
  nvr.SMAC = "0A:C5:D2:E1:00:10";
  nvr.SVENDOR = std::string("** Sendora **") + std::string(51, ' ');
  nvr.BYQUARNEL_ITEM = 1;
  nvr.identity = Nvr();
  DeviceRow encoder;
  encoder.SetAddress("10.77.0.11");
  encoder.SMAC = "00:1A:2B:00:00:11";
  encoder.SVENDOR = "Acme Communications Equipment";
  encoder.identity.Set(DeviceField::Title, "Sendora encoder");
  encoder.identity.Set(DeviceField::Server, "Lab-httpd/1.0");
  DeviceRow silent;
  silent.SetAddress("10.77.0.30");
  silent.SMAC = "00:1A:2B:00:00:30";
  silent.SVENDOR = "Acme";
  DeviceRow far;
  far.SetAddress("10.78.0.10");
  far.identity.Set(DeviceField::Dns, "far.lab.example");
  return {nvr, encoder, silent, far};
}

TEST(DeviceListFile, WritesWhatDevicesSayAfterTheEarlierFields) {
  // Description is as wide as the widest of the list; Device comes last, so a
  // long page title never pushes another column.
  EXPECT_EQ(DeviceListFile::Render(Identified(), DeviceListFile::Format::Table),
            "IP Address       MAC Address        Maker  Description                    Device\n"
            "10.77.0.10       0A:C5:D2:E1:00:10  yes    ** Sendora **                  Lab NVR (NV-1600)\n"
            "10.77.0.11       00:1A:2B:00:00:11  no     Acme Communications Equipment  Sendora encoder\n"
            "10.77.0.30       00:1A:2B:00:00:30  no     Acme\n"
            "10.78.0.10       -                  no                                    far.lab.example\n");
  // Identity values fill fixed columns from name to onvif. The last five columns stay empty
  // because no row sets those fields, and Location appears in none of them.
  EXPECT_EQ(DeviceListFile::Render(Identified(), DeviceListFile::Format::Csv),
            "ip,mac,description,maker,duplicate,name,model,title,server,dns,onvif,manufacturer,serial,details,ipv6,methods\r\n"
            "10.77.0.10,0A:C5:D2:E1:00:10,** Sendora **,true,false,Lab NVR,NV-1600,Lab device nvr,Lab-httpd/1.0,"
            "cam1.lab.example,urn:uuid:00000000-0000-0000-0000-000000000010,,,,,\r\n"
            "10.77.0.11,00:1A:2B:00:00:11,Acme Communications Equipment,false,false,,,Sendora encoder,"
            "Lab-httpd/1.0,,,,,,,\r\n"
            "10.77.0.30,00:1A:2B:00:00:30,Acme,false,false,,,,,,,,,,,\r\n"
            "10.78.0.10,,,false,false,,,,,far.lab.example,,,,,,\r\n");
  // A single row still renders inside the list brackets, followed by the empty keys from
  // manufacturer onward.
  EXPECT_EQ(DeviceListFile::Render({Identified()[0]}, DeviceListFile::Format::Json),
            "[\n"
            " {\"ip\": \"10.77.0.10\", \"mac\": \"0A:C5:D2:E1:00:10\", \"description\": \"** Sendora **\", "
            "\"maker\": true, \"duplicate\": false, \"name\": \"Lab NVR\", \"model\": \"NV-1600\", \"title\": "
            "\"Lab device nvr\", \"server\": \"Lab-httpd/1.0\", \"dns\": \"cam1.lab.example\", \"onvif\": "
            "\"urn:uuid:00000000-0000-0000-0000-000000000010\"" NO_IDENTITY_BEYOND_ONVIF "}\n"
            "]\n");
}

// No C0 byte but the line ends, no DEL, no C1 control, no bidirectional override or isolate.
void ExpectNoControl(const std::string& text, const char* lineEnd) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Bytes named in lineEnd are skipped, so each format's own line ends pass.
    if (std::string(lineEnd).find(static_cast<char>(c)) != std::string::npos) continue;
    EXPECT_TRUE(c >= 0x20 && c != 0x7f) << "byte " << i << " of " << ::testing::PrintToString(text);
  }
  // Then each listed sequence is searched for anywhere in the text, which catches multi-byte
  // characters the byte check above cannot.
  for (const char* bad : {"\xc2\x9b", "\xc2\x85", "\xe2\x80\xae", "\xe2\x81\xa6", "\x1b"}) {
    EXPECT_EQ(text.find(bad), std::string::npos) << ::testing::PrintToString(text);
  }
}

TEST(DeviceListFile, HostileTextInARowBreaksNoFormat) {
  // A title as a device might send it, reaching Render without being cleaned.
  const std::string hostile =
      "Cam, \"A\"\\B\nrow2,x\r\x1b[2J\x1b]0;owned\x07 \xe2\x80\xae"
      "evil\x7f\xc2\x9b"
      "31m\x9b"
      "end\xe2\x81\xa6";
  DeviceRow row;
  row.SetAddress("10.77.0.9");
  // The MAC itself carries trailing control text, so cleaning must reach the MAC column too, as
  // records[1][1] checks.
  row.SMAC = "00:1A:2B:00:00:09\x1b[0m";
  row.SVENDOR = hostile;
  row.identity.Set(DeviceField::Title, hostile);
  row.identity.Set(DeviceField::Server, hostile);
  row.identity.Set(DeviceField::Dns, hostile);
  row.identity.Set(DeviceField::Onvif, hostile);
  DeviceRow named;
  named.SetAddress("10.77.0.10");
  named.identity.Set(DeviceField::Name, hostile);
  named.identity.Set(DeviceField::Model, hostile);
  const std::vector<DeviceRow> rows = {row, named, Identified()[1]};
  // clean is the expected form of every hostile field in every format, whatever
  // UntrustedText::Clean makes of it.
  const std::string clean = UntrustedText::Clean(hostile);

  const std::string table = DeviceListFile::Render(rows, DeviceListFile::Format::Table);
  ExpectNoControl(table, "\n");
  // Exactly four newlines, so the line breaks and carriage returns inside the text cannot start
  // another table line.
  EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 4) << table;  // the header and one line a row
  EXPECT_NE(table.find(clean), std::string::npos) << table;

  const std::string csv = DeviceListFile::Render(rows, DeviceListFile::Format::Csv);
  ExpectNoControl(csv, "\r\n");
  // ParseCsv splits by CSV quoting rules. Four records of 16 fields each show that the commas,
  // quotes and line breaks in the text did not split any field.
  const auto records = ParseCsv(csv);
  ASSERT_EQ(records.size(), 4u) << csv;
  for (const auto& record : records) EXPECT_EQ(record.size(), 16u) << ::testing::PrintToString(record);
  EXPECT_EQ(records[1][1], UntrustedText::Clean(row.SMAC));
  EXPECT_EQ(records[1][2], clean);   // description
  EXPECT_EQ(records[1][7], clean);   // title
  EXPECT_EQ(records[1][10], clean);  // onvif
  EXPECT_EQ(records[2][5], clean);   // name
  EXPECT_EQ(records[3][7], "Sendora encoder");

  const std::string json = DeviceListFile::Render(rows, DeviceListFile::Format::Json);
  ExpectNoControl(json, "\n");
  QJsonParseError error{};
  // Qt's parser must accept the whole output, and the values are compared after its unescaping,
  // against the same cleaned text.
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error);
  ASSERT_EQ(error.error, QJsonParseError::NoError) << json;
  const QJsonArray array = doc.array();
  ASSERT_EQ(array.size(), 3);
  for (const char* key : {"description", "title", "server", "dns", "onvif"}) {
    EXPECT_EQ(array[0].toObject().value(QLatin1String(key)).toString().toStdString(), clean) << key;
  }
  EXPECT_EQ(array[1].toObject().value(QLatin1String("model")).toString().toStdString(), clean);
  EXPECT_EQ(array[2].toObject().value(QLatin1String("title")).toString().toStdString(), "Sendora encoder");
}

TEST(DeviceListFile, ReadsWhatDevicesSaidAndCleansEveryText) {
  ScratchFolder dir;
  // Escapes a JSON file may use to carry what no list of ours holds.
  const std::string hostile = "Cam\\u001b[2J\\u202e evil\\u0007\\n\\r title\\u009b\\u0085 end";
  const std::string decoded = "Cam\x1b[2J\xe2\x80\xae evil\x07\n\r title\xc2\x9b\xc2\x85 end";
  std::ofstream(dir / "list.json") << "[{\"ip\": \"10.77.0.10\", \"mac\": \"" << hostile << "\", \"description\": \""
                                   << hostile << "\", \"maker\": true, \"name\": \"" << hostile << "\", \"model\": \""
                                   << hostile << "\", \"title\": \"" << hostile << "\", \"server\": \"" << hostile
                                   << "\", \"dns\": \"" << hostile << "\", \"onvif\": \"" << hostile << "\"},\n"
                                   << " {\"ip\": \"10.77.0.11\", \"mac\": \"\", \"title\": 5, \"dns\": null, "
                                      "\"server\": \""
                                   << std::string(5000, 'x') << "\", \"more\": \"ignored\"}]";
  std::vector<DeviceRow> rows;
  std::string error;
  ASSERT_TRUE(DeviceListFile::Read(dir / "list.json", rows, error)) << error;
  ASSERT_EQ(rows.size(), 2u);
  // Each field read equals Clean applied to the decoded text, so Read cleans after JSON
  // unescaping, not before.
  const std::string clean = UntrustedText::Clean(decoded);
  // An empty lineEnd allows no line ends at all, so the decoded "\n" and "\r" must be gone after
  // cleaning.
  ExpectNoControl(clean, "");
  EXPECT_EQ(rows[0].SMAC, clean);
  EXPECT_EQ(rows[0].SVENDOR, clean);
  for (const std::string* field :
       {&rows[0].identity.Get(DeviceField::Name), &rows[0].identity.Get(DeviceField::Model),
        &rows[0].identity.Get(DeviceField::Title), &rows[0].identity.Get(DeviceField::Server),
        &rows[0].identity.Get(DeviceField::Dns), &rows[0].identity.Get(DeviceField::Onvif)}) {
    EXPECT_EQ(*field, clean);
  }
  // What is not a text is nothing; a text too long is cut.
  EXPECT_EQ(rows[1].identity.Get(DeviceField::Title), "");
  EXPECT_EQ(rows[1].identity.Get(DeviceField::Dns), "");
  // The overlong value is kept but cut to UntrustedText::kMaxChars characters.
  EXPECT_EQ(rows[1].identity.Get(DeviceField::Server), std::string(UntrustedText::kMaxChars, 'x'));
}

TEST(DeviceListFile, WritesTheFormatItsExtensionNamesInAnyCase) {
  ScratchFolder dir;
  struct Case {
    const char* name;
    DeviceListFile::Format format;
  };
  // The extension is compared without regard to case, and only the last suffix counts, as
  // "list.old.jSoN" shows.
  for (const Case c :
       {Case{"list.csv", DeviceListFile::Format::Csv}, Case{"LIST.CSV", DeviceListFile::Format::Csv},
        Case{"list.Csv", DeviceListFile::Format::Csv}, Case{"list.json", DeviceListFile::Format::Json},
        Case{"LIST.JSON", DeviceListFile::Format::Json}, Case{"list.old.jSoN", DeviceListFile::Format::Json}}) {
    EXPECT_EQ(DeviceListFile::FormatFor(c.name), c.format) << c.name;
    std::string error;
    ASSERT_TRUE(DeviceListFile::Write(dir / c.name, Identified(), error)) << c.name << ": " << error;
    // Write's bytes are exactly Render's output for the format that FormatFor picks.
    EXPECT_EQ(Contents(dir / c.name), DeviceListFile::Render(Identified(), c.format)) << c.name;
  }
  // A second write replaces the first whole.
  std::string error;
  // The second list is shorter, so the exact comparison also shows that no tail of the longer
  // first file is left.
  ASSERT_TRUE(DeviceListFile::Write(dir / "list.csv", {Identified()[2]}, error)) << error;
  EXPECT_EQ(Contents(dir / "list.csv"), DeviceListFile::Render({Identified()[2]}, DeviceListFile::Format::Csv));
}

TEST(DeviceListFile, RefusesToWriteAnyOtherName) {
  ScratchFolder dir;
  // Refused: another extension, none, a suffix after ".json", a bare trailing dot, a name that is
  // only "csv", and one with control text in it. Even then the error stays one line and holds no
  // control byte.
  for (const std::string name : {"list.txt", "list", "list.json.bak", "list.", "csv", "list.json\x1b[2J.txt"}) {
    EXPECT_FALSE(DeviceListFile::FormatFor(dir / name)) << name;
    std::string error;
    EXPECT_FALSE(DeviceListFile::Write(dir / name, Identified(), error)) << name;
    EXPECT_NE(error.find(".csv or .json"), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    ExpectNoControl(error, "");
    // A refused name never creates a file.
    EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
  }
  // ".json" on a folder does not count; only the final name's extension decides.
  EXPECT_FALSE(DeviceListFile::FormatFor("folder.json/list"));
}

// The names in dir, sorted.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  // Only file names are collected, and sorting makes the comparison independent of directory
  // order.
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// copies of Identified() one after another.
std::vector<DeviceRow> Repeated(int copies) {
  std::vector<DeviceRow> rows;
  const std::vector<DeviceRow> some = Identified();
  // Each copy adds the four rows of Identified.
  for (int i = 0; i < copies; ++i) rows.insert(rows.end(), some.begin(), some.end());
  return rows;
}

TEST(DeviceListFile, AFailedWriteLeavesTheOldFileWhole) {
  constexpr rlim_t kLimit = 4096;
  // Qt writes a short list into a buffer of its own first and the file only
  // when it is committed; a long one goes to the file at once.
  constexpr std::size_t kQtBuffer = 16 * 1024;
  const struct {
    const char* what;
    int copies;
    bool withinBuffer;
  } cases[] = {{"a list larger than Qt's buffer", 200, false}, {"a list within Qt's buffer", 10, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder dir;
    const std::string path = dir / "list.json";
    const std::string old = DeviceListFile::Render(Identified(), DeviceListFile::Format::Json);
    std::ofstream(path) << old;
    const std::vector<DeviceRow> rows = Repeated(c.copies);
    const std::size_t size = DeviceListFile::Render(rows, DeviceListFile::Format::Json).size();
    // Both lists are larger than the 4096-byte limit, so writing either one must fail partway
    // through.
    ASSERT_GT(size, kLimit);
    ASSERT_EQ(size < kQtBuffer, c.withinBuffer) << size;

    // The disk fills up half-way (a file size limit works for root too).
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going past RLIMIT_FSIZE sends SIGXFSZ, which by default ends the process. Ignored, the write
    // call fails with EFBIG instead, and the failure returns to Write.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = kLimit;
    // Only the soft limit is lowered, so restoring the saved value later needs no privilege.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string error;
    const bool written = DeviceListFile::Write(path, rows, error);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_FALSE(written);
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    // The old file must be unchanged byte for byte, even though the new list was partly written
    // before the limit was hit.
    EXPECT_EQ(Contents(path), old);
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"list.json"});  // no half-written file beside it

    // With the limit restored, only the missing parent folder makes this write fail, and its error
    // must be one line as well.
    EXPECT_FALSE(DeviceListFile::Write(dir / "no/such/folder/list.csv", rows, error));
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

// A disk with no room left, as an installer's laptop may have: the list saved
// before stays as it was, and the reason says so.
TEST(DeviceListFile, AFullDiskLeavesTheOldFileWhole) {
  if (::geteuid() != 0) GTEST_SKIP() << "a file system of the test's own needs root";
  ScratchFolder dir;
  // A 64 KiB file system mounted at dir; an empty Failure() means it was set up before the test
  // goes on.
  SmallFileSystem disk(dir.Path(), 64 * 1024);
  ASSERT_EQ(disk.Failure(), "");
  const std::string old = DeviceListFile::Render(Identified(), DeviceListFile::Format::Json);
  std::ofstream(dir / "list.json") << old;
  // After Fill the file system has no free space, so any new bytes fail with ENOSPC.
  ASSERT_TRUE(disk.Fill());
  for (const char* name : {"list.json", "new.csv"}) {
    std::string error;
    EXPECT_FALSE(DeviceListFile::Write(dir / name, Identified(), error)) << name;
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
    // The error includes strerror(ENOSPC)'s text, so the reason names the full disk.
    EXPECT_NE(error.find(std::strerror(ENOSPC)), std::string::npos) << error;
  }
  EXPECT_EQ(Contents(dir / "list.json"), old);
  // Only "filler" and the old list remain: the refused new.csv was not created, and no temporary
  // file was left behind.
  EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"filler", "list.json"}));
}

TEST(DeviceListFile, AWrittenListReadsBackEqual) {
  ScratchFolder dir;
  std::vector<DeviceRow> rows = Identified();
  // The writers trim the trailing spaces, so the row is trimmed here to compare equal after
  // reading.
  rows[0].SVENDOR = "** Sendora **";                // as the lists hold it once trimmed
  // Location is never written, so it is cleared to let the identities compare equal.
  rows[0].identity.Set(DeviceField::Location, "");  // the tooltip's only
  // Written as duplicate true, yet it reads back as 1.
  rows[0].sharing = 2;
  std::string error;
  ASSERT_TRUE(DeviceListFile::Write(dir / "list.json", rows, error)) << error;
  std::vector<DeviceRow> read;
  ASSERT_TRUE(DeviceListFile::Read(dir / "list.json", read, error)) << error;
  ASSERT_EQ(read.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].SIPADDRESS);
    EXPECT_EQ(read[i].SIPADDRESS, rows[i].SIPADDRESS);
    // The JSON has no BYADDR key, so Read must rebuild it from the ip text for this to hold.
    EXPECT_EQ(read[i].BYADDR, rows[i].BYADDR);
    EXPECT_EQ(read[i].SMAC, rows[i].SMAC);
    EXPECT_EQ(read[i].SVENDOR, rows[i].SVENDOR);
    EXPECT_EQ(read[i].BYQUARNEL_ITEM, rows[i].BYQUARNEL_ITEM);
    EXPECT_EQ(read[i].identity, rows[i].identity);
    EXPECT_EQ(read[i].sharing, 1);  // told of the earlier sweep
  }
}
}  // namespace
