/*
 * Reads and rewrites INI text by first splitting it into lines tagged as section header, key line
 * or other, with names already unescaped. Lookup and WithValue walk these tags and track whether
 * the current section is the one asked for. WithValue replaces only the lines of the matching key
 * and copies every other line's text unchanged, adding a line or a whole section when the key is
 * absent. Escaping and unescaping follow one scheme, so a name that WithValue writes is found
 * again by Lookup.
 */
#include "toolkit/IniText.h"

#include <QString>
#include <vector>

namespace {
std::string_view Trimmed(std::string_view s) {
  const std::size_t first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  // " a b \r" becomes "a b", and an all-blank text becomes empty.
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// Keys and section names are written the way Qt's INI files write them, so
// that the file stays what it has always been: letters, digits, "_", "-" and
// "." as they are, "/" as "\", any other UTF-16 unit as %XX or %UXXXX.
std::string EscapedKey(const std::string& key) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The loop runs over UTF-16 units, so a character outside the basic plane comes out as two %U
  // escapes, one for each surrogate.
  for (const QChar c : QString::fromUtf8(key)) {
    const char16_t u = c.unicode();
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '-' ||
        u == '.') {
      out += static_cast<char>(u);
    } else if (u == '/') {
      out += '\\';
    } else if (u <= 0xFF) {
      out += {'%', kHex[u >> 4], kHex[u & 0xF]};
    } else {
      out += {'%', 'U', kHex[u >> 12], kHex[(u >> 8) & 0xF], kHex[(u >> 4) & 0xF], kHex[u & 0xF]};
    }
  }
  return out;
}

std::string UnescapedKey(std::string_view key) {
  auto hex = [](std::string_view digits, char16_t& value) {
    value = 0;
    for (const char d : digits) {
      const int v = d >= '0' && d <= '9'   ? d - '0'
                    : d >= 'A' && d <= 'F' ? d - 'A' + 10
                    : d >= 'a' && d <= 'f' ? d - 'a' + 10
                                           : -1;
      if (v < 0) return false;
      value = static_cast<char16_t>(value * 16 + v);
    }
    return true;
  };
  QString out;
  std::string plain;  // bytes as they are, UTF-8
  // Plain bytes are gathered until the next escape, so that a multibyte UTF-8 sequence is decoded
  // whole and not byte by byte.
  auto flush = [&] { out += QString::fromUtf8(plain.data(), static_cast<qsizetype>(plain.size())), plain.clear(); };
  for (std::size_t i = 0; i < key.size(); ++i) {
    char16_t value = 0;
    if (key[i] == '\\') {
      plain += '/';
    } else if (key[i] == '%' && i + 5 < key.size() && key[i + 1] == 'U' && hex(key.substr(i + 2, 4), value)) {
      flush();
      out += QChar(value);
      i += 5;
    } else if (key[i] == '%' && i + 2 < key.size() && hex(key.substr(i + 1, 2), value)) {
      flush();
      out += QChar(value);
      i += 2;
    } else {
      plain += key[i];
    }
  }
  flush();
  return out.toStdString();
}

// A stored value as text: a quoted text without its quotes, else the text up
// to a comment.
std::string ValueText(std::string_view value) {
  value = Trimmed(value);
  if (!value.empty() && value.front() == '"') {
    std::string text;
    for (std::size_t i = 1; i < value.size() && value[i] != '"'; ++i) {
      // A backslash takes the next character literally, so \" keeps a quote inside the text. An
      // unclosed quote runs to the end of the value.
      if (value[i] == '\\' && i + 1 < value.size()) ++i;
      text += value[i];
    }
    return text;
  }
  // An unquoted value stops at the first ';', so "a ; b" gives "a". A '#' inside a value is kept.
  return std::string(Trimmed(value.substr(0, value.find(';'))));
}

// One line of the file, as far as this class cares.
struct Line {
  std::string_view text;
  std::optional<std::string> section;  // a section header
  std::optional<std::string> key;      // a key line
  // The raw text after the first '='. Only ValueText trims and unquotes it.
  std::string_view value;
};

// A last line without '\n' is still kept, while a final '\n' adds no empty line. Any '\r' stays in
// the line's text.
std::vector<Line> Lines(std::string_view file) {
  std::vector<Line> lines;
  while (!file.empty()) {
    const std::size_t end = file.find('\n');
    Line line;
    line.text = file.substr(0, end);
    file = end == std::string_view::npos ? std::string_view() : file.substr(end + 1);
    const std::string_view t = Trimmed(line.text);
    const std::size_t equals = t.find('=');
    // The header test runs before the '=' test, so "[a=b]" is read as a section.
    if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
      line.section = UnescapedKey(Trimmed(t.substr(1, t.size() - 2)));
    } else if (!t.empty() && t.front() != ';' && t.front() != '#' && equals != std::string_view::npos) {
      line.key = UnescapedKey(Trimmed(t.substr(0, equals)));
      line.value = t.substr(equals + 1);
    }
    lines.push_back(line);
  }
  return lines;
}

}  // namespace

std::optional<std::string> IniText::Lookup(std::string_view file, std::string_view section, const std::string& key) {
  std::optional<std::string> value;
  bool inSection = false;
  for (const Line& line : Lines(file)) {
    // Each header resets inSection, so a section that appears again is searched again. Later
    // matches overwrite earlier ones, so the last one wins.
    if (line.section) inSection = *line.section == section;
    else if (inSection && line.key == key) value = ValueText(line.value);
  }
  return value;
}

std::string IniText::WithValue(std::string_view file, std::string_view section, const std::string& key,
                               const std::string& value) {
  const std::vector<Line> lines = Lines(file);
  const std::string entry = EscapedKey(key) + "=" + value;
  std::vector<std::string> out;
  bool inSection = false, found = false;
  std::optional<std::size_t> sectionEnd;  // where a new key would go
  for (const Line& line : lines) {
    if (line.section) inSection = *line.section == section;
    // Every matching line in the section is replaced, so duplicate keys all take the new value.
    if (inSection && line.key == key) {
      out.push_back(entry);
      found = true;
      continue;
    }
    out.emplace_back(line.text);
    // Headers count as non-blank, so an empty section receives the new key right after its header.
    // Otherwise the key goes after the last non-blank line of the section's last occurrence, ahead
    // of any blank lines that close it.
    if (inSection && !Trimmed(line.text).empty()) sectionEnd = out.size();
  }
  if (!found) {
    if (sectionEnd) {
      out.insert(out.begin() + static_cast<std::ptrdiff_t>(*sectionEnd), entry);
    } else {
      // A blank line is added to separate the new section from text that does not already end in a
      // blank line.
      if (!out.empty() && !Trimmed(out.back()).empty()) out.emplace_back();
      out.push_back("[" + EscapedKey(std::string(section)) + "]");
      out.push_back(entry);
    }
  }
  std::string text;
  // Every line ends with "\n", so a file without a final newline gains one.
  for (const std::string& line : out) text += line + "\n";
  return text;
}
