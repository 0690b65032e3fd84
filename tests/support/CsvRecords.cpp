/*
 * Splits CSV text into records of fields one character at a time, with a flag for being inside
 * quotes. A comma outside quotes starts a new field and CRLF outside quotes starts a new record.
 */
#include "support/CsvRecords.h"

std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
  std::vector<std::vector<std::string>> records(1, std::vector<std::string>(1));
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    std::string& field = records.back().back();
    if (quoted) {
      // Two quotes inside a quoted field give one quote and skip the second.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      records.back().emplace_back();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      records.emplace_back(1);
      ++i;
    } else {
      field += c;
    }
  }
  // A trailing CRLF leaves a last record of one empty field, which is dropped: "a,b\r\n" gives
  // {{"a","b"}}, and empty text gives no records.
  if (records.back() == std::vector<std::string>(1)) records.pop_back();
  return records;
}
