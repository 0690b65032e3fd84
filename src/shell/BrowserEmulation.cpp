#include "shell/BrowserEmulation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QString>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "toolkit/MessageService.h"
#include "toolkit/PrivateTempFolder.h"
#include "toolkit/kwTools.h"

namespace {
constexpr std::string_view kSection = "FEATURE_BROWSER_EMULATION";
// The file holds one value per program; anything this large is not ours.
constexpr std::size_t kLargestFile = 256 * 1024;

// Numeric value of a stored text the way the program has always read it:
// leading digits count, anything after them does not, no digits give 0.
long LeadingNumber(const std::string& text) {
  std::size_t i = text.find_first_not_of(' ');
  if (i == std::string::npos) return 0;
  bool negative = false;
  if (text[i] == '-' || text[i] == '+') negative = text[i++] == '-';
  long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (value > 100000000L) break;  // at most 32 characters are kept anyway; never overflow
    value = value * 10 + (text[i] - '0');
  }
  return negative ? -value : value;
}

// The file's bytes: empty when there is no file, nothing when what is there is
// not a regular file (a link, a pipe, a folder), too large or unreadable. A
// pipe is opened without waiting for a writer and then refused.
std::optional<std::string> ReadSettingsFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? std::optional<std::string>(std::string()) : std::nullopt;
  std::optional<std::string> text;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) <= kLargestFile) {
    std::string bytes(kLargestFile + 1, '\0');
    std::size_t got = 0;
    ssize_t n = 0;
    while (got < bytes.size() &&
           ((n = ::read(fd, bytes.data() + got, bytes.size() - got)) > 0 || (n < 0 && errno == EINTR))) {
      if (n > 0) got += static_cast<std::size_t>(n);
    }
    if (n >= 0 && got <= kLargestFile) {
      bytes.resize(got);
      text = std::move(bytes);
    }
  }
  ::close(fd);
  return text;
}

std::string_view Trimmed(std::string_view s) {
  const std::size_t first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// Keys and section names are written the way Qt's INI files write them, so
// that the file stays what it has always been: letters, digits, "_", "-" and
// "." as they are, "/" as "\", any other UTF-16 unit as %XX or %UXXXX.
std::string EscapedKey(const std::string& key) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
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
      if (value[i] == '\\' && i + 1 < value.size()) ++i;
      text += value[i];
    }
    return text;
  }
  return std::string(Trimmed(value.substr(0, value.find(';'))));
}

// One line of the file, as far as this class cares.
struct Line {
  std::string_view text;
  std::optional<std::string> section;  // a section header
  std::optional<std::string> key;      // a key line
  std::string_view value;
};

std::vector<Line> Lines(std::string_view file) {
  std::vector<Line> lines;
  while (!file.empty()) {
    const std::size_t end = file.find('\n');
    Line line;
    line.text = file.substr(0, end);
    file = end == std::string_view::npos ? std::string_view() : file.substr(end + 1);
    const std::string_view t = Trimmed(line.text);
    const std::size_t equals = t.find('=');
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

// The last value of key in our section, as the INI reader of Qt takes it.
std::optional<std::string> Lookup(std::string_view file, const std::string& key) {
  std::optional<std::string> value;
  bool inSection = false;
  for (const Line& line : Lines(file)) {
    if (line.section) inSection = *line.section == kSection;
    else if (inSection && line.key == key) value = ValueText(line.value);
  }
  return value;
}

// The file with key set to value in our section: an existing line changed in
// place, else a line added at the end of the section, else a new section at
// the end. Every other line stays as it was.
std::string WithValue(std::string_view file, const std::string& key, const std::string& value) {
  const std::vector<Line> lines = Lines(file);
  const std::string entry = EscapedKey(key) + "=" + value;
  std::vector<std::string> out;
  bool inSection = false, found = false;
  std::optional<std::size_t> sectionEnd;  // where a new key would go
  for (const Line& line : lines) {
    if (line.section) inSection = *line.section == kSection;
    if (inSection && line.key == key) {
      out.push_back(entry);
      found = true;
      continue;
    }
    out.emplace_back(line.text);
    if (inSection && !Trimmed(line.text).empty()) sectionEnd = out.size();
  }
  if (!found) {
    if (sectionEnd) {
      out.insert(out.begin() + static_cast<std::ptrdiff_t>(*sectionEnd), entry);
    } else {
      if (!out.empty() && !Trimmed(out.back()).empty()) out.emplace_back();
      out.push_back("[" + EscapedKey(std::string(kSection)) + "]");
      out.push_back(entry);
    }
  }
  std::string text;
  for (const std::string& line : out) text += line + "\n";
  return text;
}
}  // namespace

BrowserEmulation::BrowserEmulation(std::string programPath, std::string folder)
    : programPath_(std::move(programPath)), folder_(std::move(folder)) {
  if (folder_.empty()) {
    const char* env = std::getenv("VANTREL_SYSCONFDIR");
    folder_ = env && *env ? env : "/etc/vantrel";
  }
}

std::string BrowserEmulation::FilePath() const { return folder_ + "/browser-emulation.conf"; }

std::string BrowserEmulation::ValueName() const { return kwTools::Clip(kwTools().FileNameOf(programPath_)); }

long BrowserEmulation::GetEmulation() const {
  const std::string name = ValueName();
  if (name.empty()) return 0;
  const std::optional<std::string> file = ReadSettingsFile(FilePath());
  if (!file) return 0;
  std::string text = Lookup(*file, name).value_or(std::string());
  if (text.size() > 32) text.resize(32);
  return LeadingNumber(text);
}

void BrowserEmulation::SetEmulation() const {
  const std::string name = ValueName();
  bool ok = !name.empty() && QDir().mkpath(QString::fromStdString(folder_));
  const std::optional<std::string> file = ok ? ReadSettingsFile(FilePath()) : std::nullopt;
  if (file) {
    // A whole new file renamed into place: readers never see half of it, and
    // the rename replaces the name itself, never what a link there points to.
    // Readable by every user so that ordinary instances see it; written only by root.
    const std::string written =
        PrivateTempFolder::WriteNewFile(FilePath(), WithValue(*file, name, std::to_string(kUsable)), 0644);
    ok = !written.empty() && ::rename(written.c_str(), FilePath().c_str()) == 0;
    if (!ok && !written.empty()) ::unlink(written.c_str());
  } else {
    ok = false;
  }
  if (!ok) {
    MessageService::Show(
        "An error was encountered setting browser emulation for this application, the embedded "
        "browser is disabled so your default browser will be used instead.",
        "Vantrel", MessageIcon::Warning);
  }
}
