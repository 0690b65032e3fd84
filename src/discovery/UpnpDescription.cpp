#include "discovery/UpnpDescription.h"

#include <QByteArray>
#include <QXmlStreamReader>
#include <array>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr int kMaxTokens = 16384;
// A little more than kMaxText of a field, so that trimming and the cut see what follows it.
constexpr qsizetype kMaxCollected = 2 * static_cast<qsizetype>(UpnpDescription::kMaxText);

struct Field {
  std::u16string_view name;
  std::string UpnpDescription::Device::*member;
};
constexpr std::array<Field, 7> kFields{{
    {u"friendlyName", &UpnpDescription::Device::friendlyName},
    {u"manufacturer", &UpnpDescription::Device::manufacturer},
    {u"modelName", &UpnpDescription::Device::modelName},
    {u"modelNumber", &UpnpDescription::Device::modelNumber},
    {u"modelDescription", &UpnpDescription::Device::modelDescription},
    {u"serialNumber", &UpnpDescription::Device::serialNumber},
    {u"UDN", &UpnpDescription::Device::udn},
}};

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Trimmed, then at most kMaxText bytes, never half a character.
std::string Bounded(std::string_view s) {
  while (!s.empty() && IsXmlSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsXmlSpace(s.back())) s.remove_suffix(1);
  if (s.size() > UpnpDescription::kMaxText) {
    std::size_t cut = UpnpDescription::kMaxText;
    // Back to the start of the character the cut falls in (QXmlStreamReader's text is valid UTF-8).
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    s = s.substr(0, cut);
    while (!s.empty() && IsXmlSpace(s.back())) s.remove_suffix(1);
  }
  return std::string(s);
}

}  // namespace

std::optional<UpnpDescription::Device> UpnpDescription::Parse(std::string_view xml) {
  if (xml.size() > kMaxBytes) return std::nullopt;
  QXmlStreamReader reader(QByteArray::fromRawData(xml.data(), static_cast<qsizetype>(xml.size())));
  reader.setNamespaceProcessing(true);
  reader.setEntityExpansionLimit(0);

  enum class Kind { Other, Root, Device, Field };
  std::vector<Kind> path;
  const Field* field = nullptr;  // the root device's field being read
  std::string text;
  Device device;
  bool rootDevice = false;  // the root's first device was seen

  for (int tokens = 0; !reader.atEnd(); ++tokens) {
    if (tokens > kMaxTokens) return std::nullopt;
    switch (reader.readNext()) {
      case QXmlStreamReader::DTD:
      case QXmlStreamReader::EntityReference:
        // Refused before anything declared in it can be expanded.
        return std::nullopt;
      case QXmlStreamReader::StartElement: {
        if (path.size() >= static_cast<std::size_t>(kMaxDepth)) return std::nullopt;
        const QStringView name = reader.name();
        const Kind parent = path.empty() ? Kind::Other : path.back();
        Kind kind = Kind::Other;
        if (path.empty()) {
          if (name != u"root") return std::nullopt;
          kind = Kind::Root;
        } else if (parent == Kind::Root && name == u"device" && !rootDevice) {
          kind = Kind::Device;
          rootDevice = true;
        } else if (parent == Kind::Device) {
          for (const Field& f : kFields) {
            if (name == QStringView(f.name.data(), static_cast<qsizetype>(f.name.size()))) {
              kind = Kind::Field;
              field = &f;
            }
          }
        }
        path.push_back(kind);
        text.clear();
        break;
      }
      case QXmlStreamReader::Characters:
        if (!path.empty() && path.back() == Kind::Field && std::ssize(text) < kMaxCollected) {
          text += reader.text().left(kMaxCollected).toUtf8().toStdString();
        }
        break;
      case QXmlStreamReader::EndElement: {
        if (path.empty()) return std::nullopt;
        const Kind kind = path.back();
        path.pop_back();
        if (kind == Kind::Field && field) {
          std::string& value = device.*(field->member);
          // The first of each counts, as with any header.
          if (value.empty()) value = Bounded(text);
          field = nullptr;
        }
        text.clear();
        break;
      }
      default:
        break;
    }
  }
  if (reader.hasError() || !rootDevice) return std::nullopt;
  return device;
}
