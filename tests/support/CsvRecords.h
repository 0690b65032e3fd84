#pragma once

#include <string>
#include <vector>

// RFC 4180 records: fields split at commas outside quotes, "" inside quotes a
// quote, records ended by CRLF (a bare CR or LF is a field's own text).
std::vector<std::vector<std::string>> ParseCsv(const std::string& text);
