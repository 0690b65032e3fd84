/*
 * Checks ProbeMatches, which turns a WS-Discovery ProbeMatches datagram into a list of Match
 * records and builds the Probe that such a datagram answers. The helpers assemble a camera-style
 * SOAP envelope from a RelatesTo, an Action and the match elements, so each test changes one
 * piece. Parse must return an empty optional for anything that is not a well-formed reply to the
 * given message ID. Otherwise its text fields come back percent-decoded, cleaned of control and
 * direction-formatting characters, and capped in length. FirstIpv4 picks a host from a Match's
 * XAddrs, and Probe produces the outgoing request.
 */
#include <gtest/gtest.h>

#include <QByteArray>
#include <QXmlStreamReader>
#include <map>
#include <string>

#include "discovery/ProbeMatches.h"

namespace {
// The ID the probe was sent under. Datagram puts it in RelatesTo by default, and Parse is handed
// it as the ID to answer.
const std::string kId = "urn:uuid:6c7b2d58-3f0a-4b39-9a51-7e0c1d2e3f40";
// The WS-Discovery 2005/04 ProbeMatches action, which is Datagram's default Action; changing it to
// Hello or Probe makes Parse refuse the datagram.
const std::string kAction = "http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches";

// One match as an ONVIF camera words it.
std::string CameraMatch(const std::string& uuid, const std::string& name, const std::string& address) {
  // The uuid becomes the endpoint address urn:uuid:<uuid>. Scopes holds two name scopes across
  // line breaks so a test can see that the first one wins. XAddrs puts the given IPv4 URL before a
  // link-local IPv6 one.
  return "<d:ProbeMatch>"
         "<wsa:EndpointReference><wsa:Address>urn:uuid:" +
         uuid +
         "</wsa:Address></wsa:EndpointReference>"
         "<d:Types>dn:NetworkVideoTransmitter tds:Device</d:Types>"
         "<d:Scopes>onvif://www.onvif.org/type/video_encoder onvif://www.onvif.org/Profile/Streaming\n"
         "  onvif://www.onvif.org/name/" +
         name +
         " onvif://www.onvif.org/hardware/VX-200\n"
         "  onvif://www.onvif.org/location/country/Gate onvif://www.onvif.org/name/second</d:Scopes>"
         "<d:XAddrs>http://" +
         address +
         "/onvif/device_service http://[fe80::1]/onvif/device_service</d:XAddrs>"
         "<d:MetadataVersion>10</d:MetadataVersion>"
         "</d:ProbeMatch>";
}

// A ProbeMatches as cameras send it: a gSOAP-style envelope, many namespaces.
std::string Datagram(const std::string& matches, const std::string& relatesTo = kId,
                     const std::string& action = kAction) {
  // Uses prefixed namespaces rather than defaults, plus a mustUnderstand To and an AppSequence
  // that the parser has to pass over. relatesTo and action are spliced in unescaped, so passing ""
  // produces an empty RelatesTo element.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\""
         " xmlns:SOAP-ENC=\"http://www.w3.org/2003/05/soap-encoding\""
         " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
         " xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\""
         " xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\""
         " xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\" xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\">"
         "<SOAP-ENV:Header>"
         "<wsa:MessageID>urn:uuid:0a1b2c3d-0000-4000-8000-001122334455</wsa:MessageID>"
         "<wsa:RelatesTo>" +
         relatesTo +
         "</wsa:RelatesTo>"
         "<wsa:To "
         "SOAP-ENV:mustUnderstand=\"true\">http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous</wsa:To>"
         "<wsa:Action SOAP-ENV:mustUnderstand=\"true\">" +
         action +
         "</wsa:Action>"
         "<d:AppSequence SOAP-ENV:mustUnderstand=\"true\" MessageNumber=\"68\" InstanceId=\"1\"/>"
         "</SOAP-ENV:Header>"
         "<SOAP-ENV:Body><d:ProbeMatches>" +
         matches +
         "</d:ProbeMatches></SOAP-ENV:Body>"
         "</SOAP-ENV:Envelope>\n";
}

// The name scope "Gate%20camera" is percent-decoded to "Gate camera", the location keeps its inner
// slash, and both XAddrs are kept in the order sent.
TEST(ProbeMatches, ReadsWhatACameraSends) {
  const auto m = ProbeMatches::Parse(Datagram(CameraMatch("1", "Gate%20camera", "10.77.0.12")), kId);
  ASSERT_TRUE(m.has_value());
  ASSERT_EQ(m->size(), 1u);
  const ProbeMatches::Match& g = m->front();
  EXPECT_EQ(g.endpoint, "urn:uuid:1");
  EXPECT_EQ(g.types, "dn:NetworkVideoTransmitter tds:Device");
  EXPECT_EQ(g.name, "Gate camera");  // the first name scope
  EXPECT_EQ(g.hardware, "VX-200");
  EXPECT_EQ(g.location, "country/Gate");
  EXPECT_EQ(g.xaddrs, (std::vector<std::string>{"http://10.77.0.12/onvif/device_service",
                                                "http://[fe80::1]/onvif/device_service"}));
}

// A d:ProbeMatch nested inside an unknown d:Other is skipped rather than counted, so three
// ProbeMatch elements give two matches.
TEST(ProbeMatches, ReadsSeveralMatchesWhateverThePrefixes) {
  const auto two =
      ProbeMatches::Parse(Datagram(CameraMatch("1", "One", "10.77.0.10") + "<d:Other>ignored<d:ProbeMatch/></d:Other>" +
                                   CameraMatch("2", "Two", "10.77.0.13")),
                          kId);
  ASSERT_TRUE(two.has_value());
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[0].name, "One");
  EXPECT_EQ((*two)[1].name, "Two");
  EXPECT_EQ((*two)[1].xaddrs.front(), "http://10.77.0.13/onvif/device_service");

  // Default namespaces, other prefixes, WS-Discovery 1.1 and WS-Addressing 1.0.
  const std::string other =
      "<Envelope xmlns=\"http://www.w3.org/2003/05/soap-envelope\" xmlns:a=\"http://www.w3.org/2005/08/addressing\">"
      "<Header><a:RelatesTo> " +
      kId +
      " </a:RelatesTo>"
      "<a:Action>http://docs.oasis-open.org/ws-dd/ns/discovery/2009/01/ProbeMatches</a:Action></Header>"
      "<Body><ProbeMatches xmlns=\"http://docs.oasis-open.org/ws-dd/ns/discovery/2009/01\">"
      "<ProbeMatch><a:EndpointReference><a:Address>urn:uuid:3</a:Address></a:EndpointReference>"
      "<Scopes>onvif://www.onvif.org/hardware/BD-800</Scopes><XAddrs>https://10.77.0.13:8443/x</XAddrs>"
      "</ProbeMatch></ProbeMatches></Body></Envelope>";
  // RelatesTo carries spaces around the ID and still matches, so the text is trimmed before
  // comparing. Elements are recognised by namespace, here default ones and the 2009/01 discovery
  // and 2005/08 addressing URIs.
  const auto m = ProbeMatches::Parse(other, kId);
  ASSERT_TRUE(m.has_value());
  ASSERT_EQ(m->size(), 1u);
  EXPECT_EQ(m->front().endpoint, "urn:uuid:3");
  EXPECT_EQ(m->front().hardware, "BD-800");
  EXPECT_EQ(m->front().xaddrs, std::vector<std::string>{"https://10.77.0.13:8443/x"});

  // Five matches more than kMaxMatches show that the excess is dropped while the datagram is still
  // accepted.
  std::string many;
  for (std::size_t i = 0; i < ProbeMatches::kMaxMatches + 5; ++i)
    many += CameraMatch(std::to_string(i), "n", "10.0.0.1");
  const auto capped = ProbeMatches::Parse(Datagram(many), kId);
  ASSERT_TRUE(capped.has_value());
  EXPECT_EQ(capped->size(), ProbeMatches::kMaxMatches);
}

// Three matches are parsed. The first is empty, so every field stays empty. The second has only
// XAddrs. The third carries hostile or oversized text in each field.
TEST(ProbeMatches, MissingFieldsStayEmptyAndTextsAreCleanedAndBounded) {
  const std::string matches =
      "<d:ProbeMatch/>"
      "<d:ProbeMatch><d:XAddrs>http://10.77.0.10/a</d:XAddrs></d:ProbeMatch>"
      "<d:ProbeMatch><d:Scopes>onvif://www.onvif.org/name/%1B%5B31mRed%E2%80%AE%0Aline "
      "onvif://www.onvif.org/hardware/100%25%ZZ%4 onvif://www.onvif.org/location/" +
      std::string(5000, 'L') +
      "</d:Scopes><d:Types>dn:NetworkVideoTransmitter&#x202E;&amp;&#10;x</d:Types>"
      "<d:XAddrs>a b c d e f " +
      std::string(300, 'h') +
      "</d:XAddrs>"
      "<wsa:EndpointReference><wsa:Address>urn:&#9;x</wsa:Address></wsa:EndpointReference></d:ProbeMatch>";
  // Traced for the third match. In the name, the encoded escape and the right-to-left override
  // vanish and the encoded line feed becomes a space. In the hardware scope, %25 decodes to %
  // while the malformed %ZZ and %4 stay literal, giving 100%%ZZ%4. The 5000-character location is
  // cut to 128. Of the XAddrs only a, b, c and d survive. The address with an encoded tab is
  // dropped whole rather than cleaned.
  const auto m = ProbeMatches::Parse(Datagram(matches), kId);
  ASSERT_TRUE(m.has_value());
  ASSERT_EQ(m->size(), 3u);
  EXPECT_EQ((*m)[0].endpoint + (*m)[0].types + (*m)[0].name, "");
  EXPECT_TRUE((*m)[0].xaddrs.empty());
  EXPECT_EQ((*m)[1].xaddrs, std::vector<std::string>{"http://10.77.0.10/a"});
  EXPECT_EQ((*m)[1].name, "");
  const ProbeMatches::Match& odd = (*m)[2];
  EXPECT_EQ(odd.name, "[31mRed line");
  EXPECT_EQ(odd.hardware, "100%%ZZ%4");
  EXPECT_EQ(odd.location, std::string(128, 'L'));
  EXPECT_EQ(odd.types, "dn:NetworkVideoTransmitter& x");
  EXPECT_EQ(odd.xaddrs, (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(odd.endpoint, "");  // a tab inside: no address
}

// Only an http or https URL whose host is a dotted IPv4 address counts, and its port is dropped. A
// hostname, a label after the address, user info, a scheme-less address, an octet over 255 or an
// empty authority all give the empty string.
TEST(ProbeMatches, TheFirstIpv4AddressOfTheXAddrsIsTheirHost) {
  const struct {
    std::vector<std::string> xaddrs;
    const char* ipv4;
  } cases[] = {
      {{"http://[fe80::1]/onvif/device_service", "http://10.77.0.12/onvif/device_service"}, "10.77.0.12"},
      {{"https://192.168.0.90:8443/x", "http://10.0.0.1/"}, "192.168.0.90"},
      {{"http://192.168.1.64"}, "192.168.1.64"},
      {{"http://cam.example/onvif", "http://10.0.0.1.evil/x", "http://user@10.0.0.2/", "10.0.0.3"}, ""},
      {{"http://999.1.1.1/", "http:///10.0.0.4"}, ""},
      {{}, ""},
  };
  for (const auto& c : cases) {
    ProbeMatches::Match match;
    match.xaddrs = c.xaddrs;
    // Appends the XAddrs count so a failure shows which case it came from.
    EXPECT_EQ(ProbeMatches::FirstIpv4(match), c.ipv4) << c.xaddrs.size() << " XAddrs";
  }
}

TEST(ProbeMatches, RefusesAnythingButAnAnswerToThisProbe) {
  const std::string match = CameraMatch("1", "n", "10.77.0.10");
  const std::string body = "<d:ProbeMatches>" + match + "</d:ProbeMatches>";
  // A DTD whose entities multiply tenfold at each level. Parse must refuse the DTD itself rather
  // than expand &lol9;.
  const std::string billionLaughs =
      "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">"
      "<!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">"
      "<!ENTITY lol2 \"&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;\">"
      "<!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">"
      "<!ENTITY lol4 \"&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;\">"
      "<!ENTITY lol5 \"&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;\">"
      "<!ENTITY lol6 \"&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;\">"
      "<!ENTITY lol7 \"&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;\">"
      "<!ENTITY lol8 \"&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;\">"
      "<!ENTITY lol9 \"&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;\">]>";
  // The match's name references &lol9;. The text up to the first newline (the XML declaration) is
  // cut so the DTD prolog above can take its place.
  const std::string withLaughs = Datagram(CameraMatch("1", "&lol9;", "10.77.0.10"));
  // Builds 100 nested elements, which the "nested too deep" case expects to be refused.
  std::string deep;
  for (int i = 0; i < 100; ++i) deep += "<x>";
  for (int i = 0; i < 100; ++i) deep += "</x>";
  // Builds 5000 sibling empty elements, which the "too many tokens" case expects to be refused.
  std::string wide;
  for (int i = 0; i < 5000; ++i) wide += "<x/>";
  struct Case {
    const char* name;
    std::string datagram;
  };
  // substr(39) drops Datagram's 39-character XML declaration and its newline so a DOCTYPE can come
  // first. An undeclared entity is refused the same way a declared one is.
  const Case cases[] = {
      {"another message", Datagram(match, "urn:uuid:00000000-0000-0000-0000-000000000000")},
      {"no RelatesTo", Datagram(match, "")},
      {"a Hello", Datagram(match, kId, "http://schemas.xmlsoap.org/ws/2005/04/discovery/Hello")},
      {"a Probe", Datagram(match, kId, "http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe")},
      {"no Action",
       [&] {
         std::string d = Datagram(match);
         // Cuts from "<wsa:Action" through the end of "</wsa:Action>", 13 being the length of that
         // closing tag.
         d.erase(d.find("<wsa:Action"), d.find("</wsa:Action>") + 13 - d.find("<wsa:Action"));
         return d;
       }()},
      {"ProbeMatches outside the body",
       "<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\" "
       "xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\">" +
           body + "</e:Envelope>"},
      {"a DTD", "<?xml version=\"1.0\"?><!DOCTYPE Envelope [<!ELEMENT Envelope ANY>]>" + Datagram(match).substr(39)},
      {"billion laughs", billionLaughs + withLaughs.substr(withLaughs.find('\n') + 1)},
      {"an external entity", "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>" +
                                 Datagram(CameraMatch("1", "&x;", "10.77.0.10")).substr(39)},
      {"an undeclared entity", Datagram(CameraMatch("1", "&x;", "10.77.0.10"))},
      {"not XML", "\x01\x02garbage<<>>"},
      {"two roots", Datagram(match) + "<x/>"},
      {"nested too deep", Datagram(match + deep)},
      {"too many tokens", Datagram(match + wide)},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(ProbeMatches::Parse(c.datagram, kId).has_value()) << c.name;
  }
  // The last one written right is accepted: the refusals are for the fault.
  EXPECT_TRUE(ProbeMatches::Parse(Datagram(match + deep.substr(0, 30) + deep.substr(300, 40)), kId).has_value());
}

// Padding goes before the final newline, after the root element, so it is only trailing
// whitespace. Exactly kMaxDatagram bytes is accepted and one more byte is refused.
TEST(ProbeMatches, ADatagramOverTheCapIsRefusedUnread) {
  const std::string good = Datagram(CameraMatch("1", "n", "10.77.0.10"));
  std::string padded = good;
  padded.insert(padded.size() - 1, ProbeMatches::kMaxDatagram - good.size(), ' ');
  ASSERT_EQ(padded.size(), ProbeMatches::kMaxDatagram);
  EXPECT_TRUE(ProbeMatches::Parse(padded, kId).has_value());
  EXPECT_FALSE(ProbeMatches::Parse(padded + " ", kId).has_value());
}

// Every prefix of the datagram must be refused, except the one missing only the final newline,
// which gives the full match count. A cut never yields a partial list.
TEST(ProbeMatches, ADatagramCutAnywhereGivesNothingOrTheWhole) {
  const std::string whole =
      Datagram(CameraMatch("1", "Gate%20camera", "10.77.0.12") + CameraMatch("2", "b", "10.0.0.2"));
  const auto full = ProbeMatches::Parse(whole, kId);
  ASSERT_TRUE(full.has_value());
  for (std::size_t n = 0; n < whole.size(); ++n) {
    const auto cut = ProbeMatches::Parse(std::string_view(whole).substr(0, n), kId);
    // Only the final line end can go without changing anything.
    if (cut.has_value()) {
      EXPECT_EQ(n, whole.size() - 1);
      EXPECT_EQ(cut->size(), full->size());
    }
  }
}

TEST(ProbeMatches, TheProbeAsksForOnvifDevicesUnderItsMessageId) {
  const std::string probe = ProbeMatches::Probe(kId);
  // Reads the Probe back with Qt's stream reader and keys each element's text by namespace URI and
  // local name, so the checks hold whatever prefixes Probe uses.
  QXmlStreamReader r(QByteArray::fromStdString(probe));
  std::map<std::string, std::string> texts;  // "namespace local name" -> text
  std::string current;
  while (!r.atEnd()) {
    const auto token = r.readNext();
    if (token == QXmlStreamReader::StartElement) {
      current = (r.namespaceUri().toString() + u' ' + r.name().toString()).toStdString();
      // Creates the key even for elements without text, so count() still finds empty elements such
      // as Body and Probe.
      texts[current];
    } else if (token == QXmlStreamReader::Characters) {
      texts[current] += r.text().toString().toStdString();
    }
  }
  ASSERT_FALSE(r.hasError()) << r.errorString().toStdString();
  const std::string soap = "http://www.w3.org/2003/05/soap-envelope ";
  const std::string wsa = "http://schemas.xmlsoap.org/ws/2004/08/addressing ";
  const std::string d = "http://schemas.xmlsoap.org/ws/2005/04/discovery ";
  EXPECT_TRUE(texts.count(soap + "Envelope") && texts.count(soap + "Header") && texts.count(soap + "Body"));
  EXPECT_EQ(texts[wsa + "Action"], "http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe");
  EXPECT_EQ(texts[wsa + "MessageID"], kId);
  EXPECT_EQ(texts[wsa + "To"], "urn:schemas-xmlsoap-org:ws:2005:04:discovery");
  EXPECT_TRUE(texts.count(d + "Probe"));
  EXPECT_EQ(texts[d + "Types"], "dn:NetworkVideoTransmitter");
  EXPECT_NE(probe.find("xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\""), std::string::npos);
  // The message ID is XML-escaped inside the Probe, not spliced in raw.
  EXPECT_NE(ProbeMatches::Probe("a<&>b").find("a&lt;&amp;&gt;b"), std::string::npos);
}
}  // namespace
