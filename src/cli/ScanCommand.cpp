#include "cli/ScanCommand.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <system_error>

#include "net/Ipv4Text.h"
#include "scan/IPv4.h"
#include "toolkit/UniqueFd.h"
#include "toolkit/kwTools.h"

namespace {
bool Number(const std::string& text, long low, long high, long& out) {
  long value = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || value < low || value > high) return false;
  out = value;
  return true;
}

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

// An argument or a path as it may be shown on a terminal: every byte outside
// printable ASCII as \xNN, so no argument can move the cursor or set colours.
std::string Shown(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x20 || c >= 0x7f || c == '\\') {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string Padded(std::string text, std::size_t width) {
  if (text.size() < width) text.resize(width, ' ');
  return text;
}
}  // namespace

std::string ScanCommand::Usage() {
  return "usage: vantrel-scan [--method ping|arp] [--count N] [--pace MS] [--new-since FILE]\n"
         "                    [--interface IF] [-v|--verbose] [--makers-only]\n"
         "                    [--format table|csv|json] START_ADDRESS\n"
         "Sweeps START_ADDRESS and the addresses after it in its /24 (by default up to .254)\n"
         "and prints every device that answered; a .0 start sweeps .1 to .254. Every device\n"
         "that answers at an address is listed; one that shares its address with another\n"
         "is a duplicate (marked * in the table).\n"
         "--interface IF  the Ethernet adapter to ask on (by default the one whose network\n"
         "                holds START_ADDRESS); -v says first how ARP questions are asked.\n"
         "Exit: 0 every address probed, 2 usage error, 3 the sweep could not be made (no ICMP\n"
         "socket; a foreign subnet without the link-layer engine), 4 some addresses not probed\n"
         "or the ARP engine failed during the sweep (the list printed is partial).\n";
}

std::optional<ScanCommand::Options> ScanCommand::Parse(const std::vector<std::string>& args, std::string& error) {
  Options o;
  bool countGiven = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) {
        error = a + " needs a value";
        return false;
      }
      out = args[++i];
      return true;
    };
    std::string v;
    long n = 0;
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--method") {
      if (!value(v)) return std::nullopt;
      if (v == "ping") o.method = 1;
      else if (v == "arp") o.method = 2;
      else return error = "--method takes ping or arp, not '" + Shown(v) + "'", std::nullopt;
    } else if (a == "--count") {
      if (!value(v)) return std::nullopt;
      if (!Number(v, 1, 254, n))
        return error = "--count takes a number from 1 to 254, not '" + Shown(v) + "'", std::nullopt;
      o.count = n;
      countGiven = true;
    } else if (a == "--pace") {
      if (!value(v)) return std::nullopt;
      if (!Number(v, 0, 10, n))
        return error = "--pace takes milliseconds from 0 to 10, not '" + Shown(v) + "'", std::nullopt;
      o.paceMs = static_cast<int>(n);
    } else if (a == "--new-since") {
      if (!value(o.newSince)) return std::nullopt;
      if (o.newSince.empty()) return error = "--new-since needs a file name, not an empty text", std::nullopt;
    } else if (a == "--interface") {
      if (!value(v)) return std::nullopt;
      if (!LinkAdapter::ValidName(v))
        return error = "--interface takes an interface name (eth0), not '" + Shown(v) + "'", std::nullopt;
      o.interface = v;
    } else if (a == "-v" || a == "--verbose") {
      o.verbose = true;
    } else if (a == "--makers-only") {
      o.makersOnly = true;
    } else if (a == "--format") {
      if (!value(v)) return std::nullopt;
      if (v == "table") o.format = Format::Table;
      else if (v == "csv") o.format = Format::Csv;
      else if (v == "json") o.format = Format::Json;
      else return error = "--format takes table, csv or json, not '" + Shown(v) + "'", std::nullopt;
    } else if (a.rfind("-", 0) == 0 && a.size() > 1) {
      return error = "unknown option " + Shown(a), std::nullopt;
    } else if (o.start.empty()) {
      o.start = a;
    } else {
      return error = "one start address only ('" + Shown(a) + "' is one too many)", std::nullopt;
    }
  }
  if (o.help) return o;
  if (o.start.empty()) return error = "a start address is needed (for example 10.77.0.1)", std::nullopt;
  if (!Ipv4Text::Parse(o.start)) return error = "'" + Shown(o.start) + "' is not a dotted IPv4 address", std::nullopt;
  if (!countGiven) {
    Octets start = IPv4::ParseIPv4(o.start);
    if (start[3] == 255) {
      return error = "'" + o.start +
                     "' is the broadcast address of its /24 and leaves nothing up to .254 to sweep; start at .1, "
                     "or give --count to sweep on from it",
             std::nullopt;
    }
    if (start[3] == 0) {
      // The network's own address: the hosts of the /24 are meant.
      start[3] = 1;
      o.start = IPv4::FormatIPv4(start);
    }
    o.count = 255 - start[3];
  }
  return o;
}

bool ScanCommand::DefaultInterface(const Options& options, const std::vector<LinkAdapter>& adapters,
                                   std::string& chosen, std::string& error) {
  chosen.clear();
  const std::optional<std::uint32_t> parsed = Ipv4Text::Parse(options.start);
  const std::uint32_t start = parsed ? ntohl(*parsed) : 0;
  for (const LinkAdapter& adapter : adapters) {
    if (parsed && adapter.OnNetwork(start)) {
      chosen = adapter.name;
      return true;
    }
  }
  if (options.method != 2) return true;
  std::string names;
  for (const LinkAdapter& adapter : adapters) names += (names.empty() ? "" : ", ") + Shown(adapter.name);
  error = "no Ethernet adapter has a network holding " + Shown(options.start) + " (" +
          (names.empty() ? std::string("there is no Ethernet adapter") : "adapters: " + names) +
          "); choose one with --interface";
  return false;
}

std::string ScanCommand::Render(const std::vector<DeviceRow>& rows, Format format) {
  std::string out;
  switch (format) {
    case Format::Table: {
      out = Padded("IP Address", 17) + Padded("MAC Address", 19) + Padded("Maker", 7) + "Description\n";
      std::string notes;
      std::vector<std::string> noted;
      for (const DeviceRow& r : rows) {
        const bool duplicate = r.sharing > 1;
        out += Padded(r.SIPADDRESS + (duplicate ? "*" : ""), 17) + Padded(r.SMAC.empty() ? "-" : r.SMAC, 19) +
               Padded(r.BYQUARNEL_ITEM ? "yes" : "no", 7) + kwTools::Clip(r.SVENDOR) + "\n";
        if (duplicate && std::find(noted.begin(), noted.end(), r.SIPADDRESS) == noted.end()) {
          noted.push_back(r.SIPADDRESS);
          notes += "* " + std::to_string(r.sharing) + " devices answer at " + r.SIPADDRESS + "\n";
        }
      }
      out += notes;
      break;
    }
    case Format::Csv:
      out = "ip,mac,description,maker,duplicate\r\n";
      for (const DeviceRow& r : rows) {
        out += Csv(r.SIPADDRESS) + "," + Csv(r.SMAC) + "," + Csv(kwTools::Clip(r.SVENDOR)) + "," +
               (r.BYQUARNEL_ITEM ? "true" : "false") + "," + (r.sharing > 1 ? "true" : "false") + "\r\n";
      }
      break;
    case Format::Json:
      out = "[";
      for (std::size_t i = 0; i < rows.size(); ++i) {
        const DeviceRow& r = rows[i];
        out += (i ? ",\n " : "\n ");
        out += "{\"ip\": " + Json(r.SIPADDRESS) + ", \"mac\": " + Json(r.SMAC) +
               ", \"description\": " + Json(kwTools::Clip(r.SVENDOR)) +
               ", \"maker\": " + (r.BYQUARNEL_ITEM ? "true" : "false") +
               ", \"duplicate\": " + (r.sharing > 1 ? "true" : "false") + "}";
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
    error = "cannot read " + Shown(path) + ": " + std::error_code(errno, std::generic_category()).message();
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    error = "cannot read " + Shown(path) + ": not a regular file";
    return false;
  }
  const std::string tooLarge =
      Shown(path) + " is larger than a device list can be (" + std::to_string(limit / (1024 * 1024)) + " MiB)";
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
      error = "cannot read " + Shown(path) + ": " + std::error_code(errno, std::generic_category()).message();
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
}  // namespace

bool ScanCommand::ReadDeviceList(const std::string& path, std::vector<DeviceRow>& rows, std::string& error) {
  if (path.empty()) {
    error = "a device list needs a file name";
    return false;
  }
  QByteArray content;
  if (!ReadRegularFile(path, kMaxDeviceListBytes, content, error)) return false;
  QJsonParseError parse{};
  const QJsonDocument doc = QJsonDocument::fromJson(content, &parse);
  if (parse.error != QJsonParseError::NoError || !doc.isArray()) {
    error = Shown(path) + " is not a device list (a JSON array written by --format json)";
    return false;
  }
  rows.clear();
  for (const QJsonValue v : doc.array()) {
    const QJsonObject o = v.toObject();
    const std::string ip = o.value(QStringLiteral("ip")).toString().toStdString();
    if (!v.isObject() || !Ipv4Text::Parse(ip) || !o.value(QStringLiteral("mac")).isString()) {
      error = Shown(path) + " is not a device list: every entry needs an \"ip\" and a \"mac\"";
      return false;
    }
    DeviceRow row;
    row.SetAddress(ip);
    row.SMAC = o.value(QStringLiteral("mac")).toString().toStdString();
    row.SVENDOR = o.value(QStringLiteral("description")).toString().toStdString();
    row.BYQUARNEL_ITEM = o.value(QStringLiteral("maker")).toBool() ? 1 : 0;
    rows.push_back(std::move(row));
  }
  return true;
}
