/*
 * Tests UpnpDescription::Parse, which turns a UPnP device description into an optional Device
 * holding the root device's text fields. Each test wraps a device element in a whole document with
 * Description, then checks the fields read or that Parse returns nothing. The accepted cases show
 * surrounding spaces dropped, entities and CDATA read as text, any namespace or prefix ignored,
 * and only the first device directly under the root read. The refused cases cover malformed,
 * oversized, too deep, DTD-bearing and wrongly rooted documents.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "discovery/UpnpDescription.h"

namespace {

// Builds a whole description: prolog, a root element named by root in the device-1-0 namespace,
// specVersion 1.0, then device. Varying root or prolog probes refusals; root "scpd" gives a
// document Parse must refuse.
std::string Description(const std::string& device, const std::string& root = "root",
                        const std::string& prolog = "<?xml version=\"1.0\"?>\n") {
  return prolog + "<" + root + " xmlns=\"urn:schemas-upnp-org:device-1-0\">" +
         "<specVersion><major>1</major><minor>0</minor></specVersion>" + device + "</" + root + ">";
}

// A camera's root device, with an embedded device of its own.
const std::string kCamera =
    "<device>"
    "<deviceType>urn:schemas-upnp-org:device:Basic:1</deviceType>"
    "<friendlyName> Gate camera </friendlyName>"
    "<manufacturer>Example &amp; Sons</manufacturer>"
    "<manufacturerURL>http://example.com/</manufacturerURL>"
    "<modelDescription>Outdoor dome, 4 MP</modelDescription>"
    "<modelName>VX</modelName>"
    "<modelNumber>200</modelNumber>"
    "<serialNumber>SN0042</serialNumber>"
    "<UDN>uuid:2f402f80-da50-11e1-9b23-00121a2b3c4d</UDN>"
    "<deviceList><device><friendlyName>Inner</friendlyName><serialNumber>inner</serialNumber></device></deviceList>"
    "</device>";

TEST(UpnpDescription, ReadsTheRootDevice) {
  // kCamera's embedded device under deviceList has serialNumber "inner", so expecting SN0042 below
  // shows that fields of an embedded device do not replace the root device's.
  const std::optional<UpnpDescription::Device> d = UpnpDescription::Parse(Description(kCamera));
  ASSERT_TRUE(d.has_value());
  // The spaces around " Gate camera " are dropped, and at the next line the &amp; entity reads
  // back as one ampersand.
  EXPECT_EQ(d->friendlyName, "Gate camera");
  EXPECT_EQ(d->manufacturer, "Example & Sons");
  EXPECT_EQ(d->modelName, "VX");
  EXPECT_EQ(d->modelNumber, "200");
  EXPECT_EQ(d->modelDescription, "Outdoor dome, 4 MP");
  EXPECT_EQ(d->serialNumber, "SN0042");
  EXPECT_EQ(d->udn, "uuid:2f402f80-da50-11e1-9b23-00121a2b3c4d");
}

TEST(UpnpDescription, ReadsWhatevertheNamespaceOrPrefix) {
  const struct {
    const char* what;
    std::string xml;
  } cases[] = {
      {"a prefix",
       "<u:root xmlns:u=\"urn:schemas-upnp-org:device-1-0\"><u:device><u:friendlyName>A</u:friendlyName>"
       "</u:device></u:root>"},
      {"no namespace", "<root><device><friendlyName>A</friendlyName></device></root>"},
      {"a CDATA section", "<root><device><friendlyName><![CDATA[A]]></friendlyName></device></root>"},
      {"a second root device is not the root's",
       "<root><device><friendlyName>A</friendlyName></device>"
       "<device><friendlyName>B</friendlyName></device></root>"},
      {"the first name counts",
       "<root><device><friendlyName>A</friendlyName><friendlyName>B</friendlyName>"
       "</device></root>"},
  };
  for (const auto& c : cases) {
    // SCOPED_TRACE labels any failure with the case's what text, since every case runs the same
    // expectation.
    SCOPED_TRACE(c.what);
    const auto d = UpnpDescription::Parse(c.xml);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->friendlyName, "A");
  }
}

TEST(UpnpDescription, MissingFieldsStayEmpty) {
  // A field that is absent reads as an empty string rather than failing the parse, as long as a
  // device element is there.
  const auto d = UpnpDescription::Parse(Description("<device><modelName>Only a model</modelName></device>"));
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->modelName, "Only a model");
  EXPECT_EQ(d->friendlyName, "");
  EXPECT_EQ(d->serialNumber, "");
  // An element inside a field is no text of it.
  const auto nested = UpnpDescription::Parse(Description("<device><friendlyName><b>x</b></friendlyName></device>"));
  ASSERT_TRUE(nested.has_value());
  // Only direct character text counts, so the x inside b is not taken as the name.
  EXPECT_EQ(nested->friendlyName, "");
}

TEST(UpnpDescription, CutsLongTextsOnACharacterBoundary) {
  // 255 bytes, then a two-byte character that the cut at 256 would halve.
  const std::string text = std::string(255, 'a') + "\xc3\xa9" + std::string(60000, 'b');
  // The 60,000 trailing bytes show that text this long is cut, not refused, unlike the megabyte
  // case among the hostile documents.
  const auto d = UpnpDescription::Parse(Description("<device><friendlyName>" + text + "</friendlyName></device>"));
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->friendlyName, std::string(255, 'a'));
}

TEST(UpnpDescription, RefusesHostileDocuments) {
  std::string deep;
  // kMaxDepth + 1 x elements inside device and root push the nesting past kMaxDepth.
  for (int i = 0; i < UpnpDescription::kMaxDepth + 1; ++i) deep += "<x>";
  const struct {
    const char* what;
    std::string xml;
  } cases[] = {
      {"empty", ""},
      {"not XML", "\x01\x02 not XML \xff"},
      {"a billion laughs",
       "<?xml version=\"1.0\"?><!DOCTYPE root [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">"
       "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;\">]>"
       "<root><device><friendlyName>&d;&d;&d;&d;</friendlyName></device></root>"},
      {"an external entity",
       "<?xml version=\"1.0\"?><!DOCTYPE root [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
       "<root><device><friendlyName>&x;</friendlyName></device></root>"},
      {"a DTD alone", Description(kCamera, "root", "<?xml version=\"1.0\"?><!DOCTYPE root>")},
      {"an undeclared entity", "<root><device><friendlyName>&nbsp;</friendlyName></device></root>"},
      {"a megabyte of text",
       Description("<device><friendlyName>" + std::string(1 << 20, 'a') + "</friendlyName></device>")},
      {"nested too deep", Description("<device>" + deep + "</device>")},
      {"another root", Description(kCamera, "scpd")},
      {"a device not at the root", "<other><root>" + kCamera + "</root></other>"},
      {"no device", Description("<URLBase>http://10.0.0.2/</URLBase>")},
      {"unclosed", Description(kCamera).substr(0, 200)},
      {"two roots", Description(kCamera) + Description(kCamera, "root", "")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every hostile case must give an empty optional: no partial Device for any of them.
    EXPECT_FALSE(UpnpDescription::Parse(c.xml).has_value());
  }
}

}  // namespace
