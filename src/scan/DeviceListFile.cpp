#include "scan/DeviceListFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <system_error>

#include "base/Ipv4Address.h"
#include "base/UniqueFd.h"
#include "base/UntrustedText.h"
#include "scan/ScanSlot.h"
#include "scan/ScanSlotTable.h"
#include "toolkit/PrivateTempFolder.h"
#include "toolkit/kwTools.h"

namespace {
std::string Csv(const std::string& field) {
  if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
  std::string out = "\"";
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string Json(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// Characters, not bytes: a UTF-8 sequence is one column.
std::size_t Width(const std::string& text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string Padded(std::string text, std::size_t width) {
  const std::size_t has = Width(text);
  if (has < width) text.append(width - has, ' ');
  return text;
}

// A row may come from anywhere (a file, a device's answer): every text is
// cleaned again, so no format can carry a control byte, a bidirectional
// override or bytes that are not UTF-8, and all three formats hold the same
// text. The Device column joins two cleaned fields, hence its larger limit.
std::string Shown(const std::string& text, std::size_t limit = UntrustedText::kMaxChars) {
  return UntrustedText::Clean(kwTools::Clip(text), limit);
}

std::string ShownDevice(const DeviceIdentity& identity) {
  return Shown(identity.Best(), 2 * UntrustedText::kMaxChars + 3);
}

std::string TrimmedRight(std::string line) {
  line.erase(line.find_last_not_of(' ') + 1);
  return line;
}
}  // namespace

std::string DeviceListFile::Render(const std::vector<DeviceRow>& rows, Format format) {
  std::string out;
  switch (format) {
    case Format::Table: {
      // Address and Description are as wide as the widest of the list, so the
      // columns after them line up: a device heard without an IPv4 address
      // shows its IPv6 one.
      std::size_t addressWidth = 17;  // a dotted address, its duplicate mark and a blank
      std::size_t descriptionWidth = Width("Description");
      for (const DeviceRow& r : rows) {
        addressWidth = std::max(addressWidth, Width(Shown(r.ShownAddress())) + 2);
        descriptionWidth = std::max(descriptionWidth, Width(Shown(r.SVENDOR)));
      }
      descriptionWidth += 2;
      out = Padded("IP Address", addressWidth) + Padded("MAC Address", 19) + Padded("Maker", 7) +
            Padded("Description", descriptionWidth) + "Device\n";
      std::string notes;
      std::vector<std::string> noted;
      for (const DeviceRow& r : rows) {
        const bool duplicate = r.sharing > 1;
        const std::string address = Shown(r.SIPADDRESS);
        const std::string shown = Shown(r.ShownAddress());
        const std::string mac = Shown(r.SMAC);
        out += TrimmedRight(Padded(shown + (duplicate ? "*" : ""), addressWidth) + Padded(mac.empty() ? "-" : mac, 19) +
                            Padded(r.BYQUARNEL_ITEM ? "yes" : "no", 7) + Padded(Shown(r.SVENDOR), descriptionWidth) +
                            ShownDevice(r.identity)) +
               "\n";
        if (duplicate && std::find(noted.begin(), noted.end(), address) == noted.end()) {
          noted.push_back(address);
          notes += "* " + std::to_string(r.sharing) + " devices answer at " + address + "\n";
        }
      }
      out += notes;
      break;
    }
    case Format::Csv:
      out = "ip,mac,description,maker,duplicate,foreign";
      for (const DeviceFieldInfo& f : kDeviceFields) {
        if (f.saved) out += "," + std::string(f.key);
      }
      out += "\r\n";
      for (const DeviceRow& r : rows) {
        out += Csv(Shown(r.SIPADDRESS)) + "," + Csv(Shown(r.SMAC)) + "," + Csv(Shown(r.SVENDOR)) + "," +
               (r.BYQUARNEL_ITEM ? "true" : "false") + "," + (r.sharing > 1 ? "true" : "false") + "," +
               (r.Foreign() ? "true" : "false");
        for (const DeviceFieldInfo& f : kDeviceFields) {
          if (f.saved) out += "," + Csv(Shown(r.identity.Get(f.field)));
        }
        out += "\r\n";
      }
      break;
    case Format::Json:
      out = "[";
      for (std::size_t i = 0; i < rows.size(); ++i) {
        const DeviceRow& r = rows[i];
        out += (i ? ",\n " : "\n ");
        out += "{\"ip\": " + Json(Shown(r.SIPADDRESS)) + ", \"mac\": " + Json(Shown(r.SMAC)) +
               ", \"description\": " + Json(Shown(r.SVENDOR)) +
               ", \"maker\": " + (r.BYQUARNEL_ITEM ? "true" : "false") +
               ", \"duplicate\": " + (r.sharing > 1 ? "true" : "false") +
               ", \"foreign\": " + (r.Foreign() ? "true" : "false");
        for (const DeviceFieldInfo& f : kDeviceFields) {
          if (!f.saved) continue;
          out += ", \"" + std::string(f.key) + "\": " + Json(Shown(r.identity.Get(f.field)));
        }
        out += "}";
      }
      out += rows.empty() ? "]\n" : "\n]\n";
      break;
  }
  return out;
}

namespace {
// The whole of a regular file of at most limit bytes; false with a reason otherwise.
// Opened without blocking, so a FIFO or a device is refused instead of waited on.
bool ReadRegularFile(const std::string& path, std::size_t limit, QByteArray& content, std::string& error) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat info {};
  if (!fd.Valid() || ::fstat(fd.Get(), &info) != 0) {
    error = "cannot read " + UntrustedText::Escaped(path) + ": " +
            std::error_code(errno, std::generic_category()).message();
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    error = "cannot read " + UntrustedText::Escaped(path) + ": not a regular file";
    return false;
  }
  const std::string tooLarge = UntrustedText::Escaped(path) + " is larger than a device list can be (" +
                               std::to_string(limit / (1024 * 1024)) + " MiB)";
  if (static_cast<std::uint64_t>(info.st_size) > limit) {
    error = tooLarge;
    return false;
  }
  content.resize(static_cast<qsizetype>(info.st_size) + 1);
  std::size_t have = 0;
  for (;;) {
    if (have == static_cast<std::size_t>(content.size())) {  // grown since fstat
      content.resize(static_cast<qsizetype>(std::min(have * 2, limit + 1)));
    }
    const ssize_t n = ::read(fd.Get(), content.data() + have, static_cast<std::size_t>(content.size()) - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = "cannot read " + UntrustedText::Escaped(path) + ": " +
              std::error_code(errno, std::generic_category()).message();
      return false;
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
    if (have > limit) {
      error = tooLarge;
      return false;
    }
  }
  content.resize(static_cast<qsizetype>(have));
  return true;
}

// More than limit entries in a JSON list, told from its bytes without building
// the document: its commas outside strings and inner values. Exact for a valid
// list; anything else is left to the parser to refuse.
bool MoreEntriesThan(std::string_view json, std::size_t limit) {
  const std::size_t first = json.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || json[first] != '[') return false;
  std::size_t depth = 0, commas = 0;
  bool inString = false, escaped = false;
  for (const char c : json.substr(first)) {
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    } else if (c == ',' && depth == 1 && ++commas >= limit) {
      return true;
    }
  }
  return false;
}
}  // namespace

static_assert(DeviceListFile::kMaxDeviceListRows >= 4 * ScanSlotTable::kSlots * ScanSlot::kMaxMacs,
              "a saved list holds a few sweeps' worth of rows");

bool DeviceListFile::Read(const std::string& path, std::vector<DeviceRow>& rows, std::string& error) {
  if (path.empty()) {
    error = "a device list needs a file name";
    return false;
  }
  QByteArray content;
  if (!ReadRegularFile(path, kMaxDeviceListBytes, content, error)) return false;
  if (!Parse(std::string_view(content.constData(), static_cast<std::size_t>(content.size())), rows, error)) {
    error = UntrustedText::Escaped(path) + " " + error;
    return false;
  }
  return true;
}

bool DeviceListFile::Parse(std::string_view bytes, std::vector<DeviceRow>& rows, std::string& error) {
  if (bytes.size() > kMaxDeviceListBytes) {
    error = "is larger than a device list can be (" + std::to_string(kMaxDeviceListBytes / (1024 * 1024)) + " MiB)";
    return false;
  }
  const std::string tooMany = "holds more devices than a device list can (" + std::to_string(kMaxDeviceListRows) + ")";
  // Counted before the document is built: a document of hundreds of
  // thousands of entries costs hundreds of MiB itself.
  if (MoreEntriesThan(bytes, kMaxDeviceListRows)) {
    error = tooMany;
    return false;
  }
  QJsonParseError parse{};
  const QJsonDocument doc =
      QJsonDocument::fromJson(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())), &parse);
  if (parse.error != QJsonParseError::NoError || !doc.isArray()) {
    error = "is not a device list (a JSON list saved by Vantrel or written by vantrel-scan --format json)";
    return false;
  }
  const QJsonArray entries = doc.array();
  if (static_cast<std::size_t>(entries.size()) > kMaxDeviceListRows) {
    error = tooMany;
    return false;
  }
  std::vector<DeviceRow> read;
  read.reserve(static_cast<std::size_t>(entries.size()));
  for (const QJsonValue v : entries) {
    const QJsonObject o = v.toObject();
    const std::string ip = o.value(QStringLiteral("ip")).toString().toStdString();
    const QJsonValue mac = o.value(QStringLiteral("mac"));
    // Cleaned before it is judged: a MAC that cleaning empties (control
    // characters only) would leave a row with no address at all, which no
    // list can write back.
    const std::string hardware = UntrustedText::Clean(mac.toString().toStdString());
    // A device found by its MAC alone was saved with an empty address.
    const bool addressed = Ipv4Address::Parse(ip) || (ip.empty() && !hardware.empty());
    if (!v.isObject() || !addressed || !mac.isString()) {
      error = "is not a device list: every entry needs an \"ip\" and a \"mac\"";
      return false;
    }
    // Everything else a file says is cleaned as a device's word is; a field
    // it lacks (a list written before identity was learnt) is empty.
    const auto text = [&o](std::string_view key) {
      return UntrustedText::Clean(
          o.value(QString::fromLatin1(key.data(), static_cast<qsizetype>(key.size()))).toString().toStdString());
    };
    DeviceRow row;
    row.SetAddress(ip);
    row.SMAC = hardware;
    row.SVENDOR = text("description");
    row.BYQUARNEL_ITEM = o.value(QStringLiteral("maker")).toBool() ? 1 : 0;
    for (const DeviceFieldInfo& f : kDeviceFields) {
      if (f.saved) row.identity.Set(f.field, text(f.key));
    }
    read.push_back(std::move(row));
  }
  rows = std::move(read);
  return true;
}

std::optional<DeviceListFile::Format> DeviceListFile::FormatFor(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return std::nullopt;
  std::string extension = path.substr(dot + 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension == "csv") return Format::Csv;
  if (extension == "json") return Format::Json;
  return std::nullopt;
}

namespace {
// Every byte of text to fd, then to the disk: 0, or the errno of the call that
// failed. fsync reports what a network or quota-limited file system only finds
// out after write returned; a file system that cannot sync at all (EINVAL) has
// nothing more to report.
int WriteWhole(int fd, std::string_view text) {
  if (fd < 0) return EBADF;
  if (const int failed = PrivateTempFolder::WriteWhole(fd, text); failed != 0) return failed;
  if (::fsync(fd) != 0 && errno != EINVAL) return errno;
  return 0;
}
}  // namespace

bool DeviceListFile::Write(const std::string& path, const std::vector<DeviceRow>& rows, std::string& error) {
  const std::optional<Format> format = FormatFor(path);
  if (!format) {
    error = "a device list is saved as .csv or .json, not as " + UntrustedText::Escaped(path);
    return false;
  }
  const std::string text = Render(rows, *format);
  QSaveFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::WriteOnly)) {
    error = "cannot write " + UntrustedText::Escaped(path) + ": " + file.errorString().toStdString();
    return false;
  }
  // Written through the new file's descriptor, not QSaveFile's buffer: Qt 6.4
  // commits even after its buffered write failed, and a full disk then put an
  // empty (or cut) list in place of the one saved before. A write that fails
  // leaves the new file uncommitted, and QSaveFile removes it.
  if (const int failed = WriteWhole(file.handle(), text); failed != 0) {
    error = "cannot write " + UntrustedText::Escaped(path) + ": " +
            std::error_code(failed, std::generic_category()).message();
    return false;
  }
  if (!file.commit()) {
    error = "cannot write " + UntrustedText::Escaped(path) + ": " + file.errorString().toStdString();
    return false;
  }
  return true;
}
