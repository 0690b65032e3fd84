#pragma once

#include <optional>
#include <string>
#include <string_view>

// The text of an INI settings file, read and changed the way Qt's INI reader
// and writer take it: "[section]" lines, "key=value" lines, ";" and "#"
// comments; keys and section names escaped as Qt escapes them ("/" as "\",
// other characters as %XX or %UXXXX), a value quoted or up to a comment.
// Pure over the file's bytes, whatever they hold.
class IniText {
 public:
  // The last value of key in section, unquoted; nothing when it is not there.
  static std::optional<std::string> Lookup(std::string_view file, std::string_view section, const std::string& key);
  // The file with key set to value in section: an existing line changed in
  // place, else a line added at the end of the section, else a new section at
  // the end. Every other line stays as it was.
  static std::string WithValue(std::string_view file, std::string_view section, const std::string& key,
                               const std::string& value);
};
