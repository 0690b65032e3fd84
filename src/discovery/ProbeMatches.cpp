/*
 * Builds the WS-Discovery Probe for ONVIF network video transmitters and parses the ProbeMatches
 * answers to it. Parse streams the datagram through QXmlStreamReader and keeps a stack of element
 * kinds, so that only elements in their expected place collect text: Envelope, Header or Body,
 * then a match's EndpointReference Address, Types, Scopes and XAddrs. It bounds tokens, depth,
 * text, addresses and matches. A response counts only when its Action is the ProbeMatches action
 * of either discovery version and its RelatesTo equals the Probe's MessageID. FirstIpv4 then picks
 * a dotted IPv4 host out of a match's XAddrs.
 */
#include "discovery/ProbeMatches.h"

#include <QByteArray>
#include <QXmlStreamReader>
#include <algorithm>
#include <array>

#include "base/Ipv4Address.h"
#include "base/UntrustedText.h"

namespace {
constexpr std::string_view kSoap12 = "http://www.w3.org/2003/05/soap-envelope";
constexpr std::string_view kSoap11 = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr std::string_view kAddressing = "http://schemas.xmlsoap.org/ws/2004/08/addressing";
constexpr std::string_view kDiscovery = "http://schemas.xmlsoap.org/ws/2005/04/discovery";
constexpr std::string_view kOnvifNetwork = "http://www.onvif.org/ver10/network/wsdl";
// WS-Discovery 1.1, which some devices answer with, and its addressing.
constexpr std::string_view kDiscovery11 = "http://docs.oasis-open.org/ws-dd/ns/discovery/2009/01";
constexpr std::string_view kAddressing10 = "http://www.w3.org/2005/08/addressing";

constexpr int kMaxTokens = 4096;
constexpr int kMaxDepth = 16;
constexpr std::size_t kMaxText = 4096;    // of one element's text; the rest is ignored
constexpr std::size_t kMaxAddress = 256;  // an XAddr or endpoint longer than this is dropped
constexpr std::size_t kMaxXAddrs = 4;     // per match
constexpr std::size_t kMaxScopeValue = 512;

// Compares the namespace URI exactly with each listed one; the helpers below accept both SOAP
// versions, both addressing versions and both discovery versions.
bool In(QStringView uri, std::initializer_list<std::string_view> namespaces) {
  return std::any_of(namespaces.begin(), namespaces.end(),
                     [&](std::string_view n) { return uri == QLatin1StringView(n.data(), n.size()); });
}

bool IsSoap(QStringView uri) { return In(uri, {kSoap12, kSoap11}); }
bool IsAddressing(QStringView uri) { return In(uri, {kAddressing, kAddressing10}); }
bool IsDiscovery(QStringView uri) { return In(uri, {kDiscovery, kDiscovery11}); }

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Splits on runs of XML whitespace and drops empty pieces, so " a  b " gives "a" and "b"; the
// views point into text, which must outlive them.
std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && IsXmlSpace(text[at])) ++at;
    const std::size_t start = at;
    while (at < text.size() && !IsXmlSpace(text[at])) ++at;
    if (at > start) words.push_back(text.substr(start, at - start));
  }
  return words;
}

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && IsXmlSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsXmlSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Only the character taken from s is lowered, so prefix must already be lower case, as every scope
// prefix here is.
bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), s.begin(), [](char a, char b) {
           return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b);
         });
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XY decoded; a '%' that starts no escape stays as written.
std::string PercentDecoded(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // An escape needs two hex digits after the '%': "a%20b" gives "a b", while "50%" and "%zz" are
    // copied unchanged; a decoded byte may be any value, zero included.
    if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// An address as sent, when it is one: printable ASCII within its bound.
bool Plausible(std::string_view address) {
  // An address that holds a space, a control character or a non-ASCII byte is dropped whole, not
  // trimmed.
  return !address.empty() && address.size() <= kMaxAddress &&
         std::all_of(address.begin(), address.end(), [](char c) { return c > ' ' && c < 0x7F; });
}

// Each prefix fills its field from the first whitespace-separated scope that starts with it,
// compared without case, and later scopes with the same prefix are ignored. The value after the
// prefix is cut to kMaxScopeValue bytes before it is decoded and cleaned.
void TakeScopes(std::string_view text, ProbeMatches::Match& m) {
  struct Scope {
    std::string_view prefix;
    std::string ProbeMatches::Match::*field;
  };
  static constexpr std::array<Scope, 3> kScopes = {{
      {"onvif://www.onvif.org/name/", &ProbeMatches::Match::name},
      {"onvif://www.onvif.org/hardware/", &ProbeMatches::Match::hardware},
      {"onvif://www.onvif.org/location/", &ProbeMatches::Match::location},
  }};
  for (std::string_view scope : Words(text)) {
    for (const Scope& s : kScopes) {
      std::string& field = m.*s.field;
      if (field.empty() && StartsWithNoCase(scope, s.prefix)) {
        field = UntrustedText::Clean(PercentDecoded(scope.substr(s.prefix.size()).substr(0, kMaxScopeValue)));
      }
    }
  }
}

// The apostrophe is not escaped; the only value passed in goes into element text.
std::string XmlEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}
}  // namespace

// A SOAP 1.2 envelope in the 2004/08 addressing and 2005/04 discovery namespaces asks for
// dn:NetworkVideoTransmitter, with replies to the anonymous role; messageId is the only part that
// varies, and Parse matches responses against it.
std::string ProbeMatches::Probe(const std::string& messageId) {
  const auto s = [](std::string_view v) { return std::string(v); };
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
         "<s:Envelope xmlns:s=\"" +
         s(kSoap12) + "\" xmlns:a=\"" + s(kAddressing) + "\" xmlns:d=\"" + s(kDiscovery) + "\" xmlns:dn=\"" +
         s(kOnvifNetwork) +
         "\">"
         "<s:Header>"
         "<a:Action s:mustUnderstand=\"1\">" +
         s(kDiscovery) +
         "/Probe</a:Action>"
         "<a:MessageID>" +
         XmlEscaped(messageId) +
         "</a:MessageID>"
         "<a:ReplyTo><a:Address>" +
         s(kAddressing) +
         "/role/anonymous</a:Address></a:ReplyTo>"
         "<a:To s:mustUnderstand=\"1\">urn:schemas-xmlsoap-org:ws:2005:04:discovery</a:To>"
         "</s:Header>"
         "<s:Body><d:Probe><d:Types>dn:NetworkVideoTransmitter</d:Types></d:Probe></s:Body>"
         "</s:Envelope>";
}

std::optional<std::vector<ProbeMatches::Match>> ProbeMatches::Parse(std::string_view datagram,
                                                                    const std::string& messageId) {
  if (datagram.size() > kMaxDatagram) return std::nullopt;
  // fromRawData does not copy, so the datagram's bytes must stay alive while the reader runs,
  // which ends with this function.
  QXmlStreamReader reader(QByteArray::fromRawData(datagram.data(), static_cast<qsizetype>(datagram.size())));
  reader.setNamespaceProcessing(true);
  reader.setEntityExpansionLimit(0);

  // The element path by kind, as far as it matters here.
  enum class Kind {
    Other,
    Envelope,
    Header,
    Body,
    Action,
    RelatesTo,
    ProbeMatches,
    ProbeMatch,
    EndpointReference,
    Address,
    Types,
    Scopes,
    XAddrs
  };
  const auto Collects = [](Kind k) {
    return k == Kind::Action || k == Kind::RelatesTo || k == Kind::Address || k == Kind::Types || k == Kind::Scopes ||
           k == Kind::XAddrs;
  };
  std::vector<Kind> path;
  std::string text;  // of the innermost element of interest
  std::string action, relatesTo;
  std::vector<Match> matches;
  // Is true only inside a ProbeMatch that got a slot in matches; the match's children are
  // recognised only then, so matches.back() is the current match whenever their end is handled.
  bool inMatch = false;

  for (int tokens = 0; !reader.atEnd(); ++tokens) {
    // Every token counts, whitespace and comments included, so a long but shallow document is
    // refused once it passes kMaxTokens.
    if (tokens > kMaxTokens) return std::nullopt;
    switch (reader.readNext()) {
      case QXmlStreamReader::DTD:
      case QXmlStreamReader::EntityReference:
        // Refused before anything declared in it can be expanded.
        return std::nullopt;
      case QXmlStreamReader::StartElement: {
        // Depth is checked before the push, so at most kMaxDepth elements are open at once; a
        // deeper document is refused whole.
        if (path.size() >= static_cast<std::size_t>(kMaxDepth)) return std::nullopt;
        const QStringView uri = reader.namespaceUri();
        const QStringView name = reader.name();
        const Kind parent = path.empty() ? Kind::Other : path.back();
        Kind kind = Kind::Other;
        // A kind is recognised only under its expected parent; an Action inside Body, or a
        // ProbeMatch outside ProbeMatches, stays Other and its text is never read.
        if (path.empty() && IsSoap(uri) && name == u"Envelope") {
          kind = Kind::Envelope;
        } else if (parent == Kind::Envelope && IsSoap(uri) && name == u"Header") {
          kind = Kind::Header;
        } else if (parent == Kind::Envelope && IsSoap(uri) && name == u"Body") {
          kind = Kind::Body;
        } else if (parent == Kind::Header && IsAddressing(uri) && name == u"Action") {
          kind = Kind::Action;
        } else if (parent == Kind::Header && IsAddressing(uri) && name == u"RelatesTo") {
          kind = Kind::RelatesTo;
        } else if (parent == Kind::Body && IsDiscovery(uri) && name == u"ProbeMatches") {
          kind = Kind::ProbeMatches;
        } else if (IsDiscovery(uri) && name == u"ProbeMatch" && parent == Kind::ProbeMatches) {
          kind = Kind::ProbeMatch;
          inMatch = matches.size() < kMaxMatches;
          if (inMatch) matches.emplace_back();
        } else if (inMatch && parent == Kind::ProbeMatch && IsAddressing(uri) && name == u"EndpointReference") {
          kind = Kind::EndpointReference;
        } else if (inMatch && parent == Kind::EndpointReference && IsAddressing(uri) && name == u"Address") {
          kind = Kind::Address;
        } else if (inMatch && parent == Kind::ProbeMatch && IsDiscovery(uri)) {
          if (name == u"Types") kind = Kind::Types;
          if (name == u"Scopes") kind = Kind::Scopes;
          if (name == u"XAddrs") kind = Kind::XAddrs;
        }
        path.push_back(kind);
        // Starting any element discards the text gathered so far, and every end below does too, so
        // an element of interest with child elements keeps only the text after its last child
        // closes.
        text.clear();
        break;
      }
      case QXmlStreamReader::Characters:
        // Appends UTF-8 until kMaxText bytes in total, cutting a chunk by byte count; the rest of
        // the element's text is dropped.
        if (!path.empty() && Collects(path.back()) && text.size() < kMaxText) {
          text += reader.text().toUtf8().left(static_cast<qsizetype>(kMaxText - text.size())).toStdString();
        }
        break;
      case QXmlStreamReader::EndElement: {
        if (path.empty()) return std::nullopt;
        const Kind kind = path.back();
        path.pop_back();
        const std::string_view value = Trimmed(text);
        switch (kind) {
          case Kind::Action:
            // A later Action or RelatesTo in the header replaces an earlier one, so the last of
            // each decides.
            action = value;
            break;
          case Kind::RelatesTo:
            relatesTo = value;
            break;
          case Kind::ProbeMatch:
            inMatch = false;
            break;
          case Kind::Address:
            // An endpoint that fails Plausible leaves the field as it was; a later plausible
            // Address in the same match replaces it.
            if (Plausible(value)) matches.back().endpoint = value;
            break;
          case Kind::Types:
            matches.back().types = UntrustedText::Clean(value);
            break;
          case Kind::Scopes:
            TakeScopes(value, matches.back());
            break;
          case Kind::XAddrs:
            // XAddrs holds URLs separated by whitespace; the first kMaxXAddrs plausible ones are
            // kept across repeated XAddrs elements of the match, and implausible ones use no slot.
            for (std::string_view x : Words(value)) {
              if (matches.back().xaddrs.size() < kMaxXAddrs && Plausible(x)) matches.back().xaddrs.emplace_back(x);
            }
            break;
          default:
            break;
        }
        text.clear();
        break;
      }
      default:
        break;
    }
  }
  // A reader error, such as truncated or malformed XML, discards every match found so far.
  if (reader.hasError()) return std::nullopt;
  const bool probeMatches =
      action == std::string(kDiscovery) + "/ProbeMatches" || action == std::string(kDiscovery11) + "/ProbeMatches";
  // An empty RelatesTo is refused even when messageId is empty, so no response matches an empty
  // id.
  if (!probeMatches || relatesTo.empty() || relatesTo != messageId) return std::nullopt;
  // The list may be empty: a valid ProbeMatches with no ProbeMatch still returns a value, unlike a
  // refusal.
  return matches;
}

std::string ProbeMatches::FirstIpv4(const Match& match) {
  for (const std::string& xaddr : match.xaddrs) {
    const std::size_t scheme = xaddr.find("://");
    if (scheme == std::string::npos) continue;
    const std::size_t start = scheme + 3;
    const std::size_t end = xaddr.find_first_of(":/?#", start);
    // With no delimiter after the host, the host runs to the end of the string.
    const std::string_view host = std::string_view(xaddr).substr(start, end == std::string::npos ? end : end - start);
    if (const std::optional<Ipv4Address> address = Ipv4Address::Parse(host)) return address->Text();
  }
  return {};
}
