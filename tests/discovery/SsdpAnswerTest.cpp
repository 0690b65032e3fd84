/*
 * Checks SsdpAnswer, which parses an SSDP datagram into an Answer holding location, server, usn
 * and st, and builds the M-SEARCH request. Parse accepts only a 200 response or an ssdp:alive
 * NOTIFY whose first LOCATION is a usable http URL. It reads only the header block, matches header
 * names regardless of case, trims values and keeps the first occurrence of each header. Every
 * other datagram gives an empty optional. Search clamps MX and removes line ends from the search
 * target.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "discovery/SsdpAnswer.h"

namespace {

// An answer to the search as a camera sends it.
const std::string kAnswer =
    "HTTP/1.1 200 OK\r\n"
    "CACHE-CONTROL: max-age=1800\r\n"
    "DATE: Sun, 13 Dec 2026 16:00:00 GMT\r\n"
    "EXT:\r\n"
    "LOCATION: http://10.77.0.12:49152/rootDesc.xml\r\n"
    "SERVER: Linux/4.9, UPnP/1.0, Portable SDK for UPnP devices/1.6.22\r\n"
    "ST: upnp:rootdevice\r\n"
    "USN: uuid:2f402f80-da50-11e1-9b23-00121a2b3c4d::upnp:rootdevice\r\n"
    "\r\n";

// For a NOTIFY, st is taken from the NT header, and any header that is absent leaves its field
// empty. In the last case the escape, the bell and the override character are dropped and the
// space is kept.
TEST(SsdpAnswer, ReadsAnswersAndAnnouncements) {
  struct Case {
    const char* what;
    std::string datagram;
    std::string location, server, usn, st;
  };
  const Case cases[] = {
      {"an answer", kAnswer, "http://10.77.0.12:49152/rootDesc.xml",
       "Linux/4.9, UPnP/1.0, Portable SDK for UPnP devices/1.6.22",
       "uuid:2f402f80-da50-11e1-9b23-00121a2b3c4d::upnp:rootdevice", "upnp:rootdevice"},
      {"LF alone, other cases, spaces around values",
       "HTTP/1.0 200 Ok\nlocation:   http://10.0.0.2/d.xml \t\nServer:x\nst:upnp:rootdevice\nUsn: uuid:1\n\n",
       "http://10.0.0.2/d.xml", "x", "uuid:1", "upnp:rootdevice"},
      {"the first of each header wins",
       "HTTP/1.1 200 OK\r\nLOCATION: http://10.0.0.2/first.xml\r\nLOCATION: http://10.0.0.9/second.xml\r\n"
       "SERVER: one\r\nSERVER: two\r\n\r\n",
       "http://10.0.0.2/first.xml", "one", "", ""},
      {"an alive announcement",
       "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nNT: upnp:rootdevice\r\nNTS: ssdp:alive\r\n"
       "LOCATION: http://10.0.0.3/desc.xml\r\nUSN: uuid:3::upnp:rootdevice\r\n\r\n",
       "http://10.0.0.3/desc.xml", "", "uuid:3::upnp:rootdevice", "upnp:rootdevice"},
      {"what follows the head is not read", "HTTP/1.1 200 OK\r\nLOCATION: http://10.0.0.2/\r\n\r\nSERVER: body\r\n",
       "http://10.0.0.2/", "", "", ""},
      {"a server full of controls is cleaned",
       "HTTP/1.1 200 OK\r\nLOCATION: http://10.0.0.2/\r\nSERVER: \x1b[31mred\x07 \xe2\x80\xae"
       "evil\r\n\r\n",
       "http://10.0.0.2/", "[31mred evil", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<SsdpAnswer::Answer> a = SsdpAnswer::Parse(c.datagram);
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->location, c.location);
    EXPECT_EQ(a->server, c.server);
    EXPECT_EQ(a->usn, c.usn);
    EXPECT_EQ(a->st, c.st);
  }
}

// A LOCATION must be http with a host, contain no space or control character, and stay under
// kMaxLocation. Only the first LOCATION is judged, so a bad one refuses the datagram even when a
// good one follows. The binary case passes an explicit length so the leading NUL survives into the
// string.
TEST(SsdpAnswer, RefusesWhatIsNoAnswer) {
  const std::string location = "LOCATION: http://10.0.0.2/d.xml\r\n";
  const struct {
    const char* what;
    std::string datagram;
  } cases[] = {
      {"empty", ""},
      {"our own search", SsdpAnswer::Search("upnp:rootdevice", 1)},
      {"a search that names a location", "M-SEARCH * HTTP/1.1\r\n" + location + "\r\n"},
      {"a byebye", "NOTIFY * HTTP/1.1\r\nNTS: ssdp:byebye\r\n" + location + "\r\n"},
      {"a NOTIFY without NTS", "NOTIFY * HTTP/1.1\r\n" + location + "\r\n"},
      {"an error status", "HTTP/1.1 404 Not Found\r\n" + location + "\r\n"},
      {"a status that only starts with 200", "HTTP/1.1 2000 OK\r\n" + location + "\r\n"},
      {"no location", "HTTP/1.1 200 OK\r\nST: upnp:rootdevice\r\n\r\n"},
      {"an empty location", "HTTP/1.1 200 OK\r\nLOCATION:\r\n\r\n"},
      {"https", "HTTP/1.1 200 OK\r\nLOCATION: https://10.0.0.2/d.xml\r\n\r\n"},
      {"another scheme", "HTTP/1.1 200 OK\r\nLOCATION: file:///etc/passwd\r\n\r\n"},
      {"a relative location", "HTTP/1.1 200 OK\r\nLOCATION: /d.xml\r\n\r\n"},
      {"no host", "HTTP/1.1 200 OK\r\nLOCATION: http://\r\n\r\n"},
      {"a space in the location", "HTTP/1.1 200 OK\r\nLOCATION: http://10.0.0.2/a b.xml\r\n\r\n"},
      {"a control in the location", "HTTP/1.1 200 OK\r\nLOCATION: http://10.0.0.2/\x01.xml\r\n\r\n"},
      {"a location too long",
       "HTTP/1.1 200 OK\r\nLOCATION: http://10.0.0.2/" + std::string(SsdpAnswer::kMaxLocation, 'a') + "\r\n\r\n"},
      {"a bad first location, a good second", "HTTP/1.1 200 OK\r\nLOCATION: ftp://10.0.0.2/\r\n" + location + "\r\n"},
      {"a datagram too large", kAnswer + std::string(SsdpAnswer::kMaxDatagram, 'x')},
      {"binary", std::string("\x00\xff\x01HTTP/1.1 200 OK\r\n", 20) + location},
  };
  // SCOPED_TRACE names the failing case, because the datagrams themselves are unreadable in a
  // failure message.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(SsdpAnswer::Parse(c.datagram).has_value());
  }
}

// An MX of 99 is clamped to 5 and -3 is raised to 1. The CR and LF inside the target are removed,
// so "X: y" stays part of the ST line instead of becoming a header of its own.
TEST(SsdpAnswer, SearchAsksForTheTarget) {
  EXPECT_EQ(SsdpAnswer::Search("upnp:rootdevice", 1),
            "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\n"
            "ST: upnp:rootdevice\r\n\r\n");
  // MX within what the protocol allows; no line end smuggled into ST.
  const std::string odd = SsdpAnswer::Search("ssdp:all\r\nX: y", 99);
  EXPECT_NE(odd.find("MX: 5\r\n"), std::string::npos);
  EXPECT_NE(odd.find("ST: ssdp:allX: y\r\n"), std::string::npos);
  EXPECT_NE(SsdpAnswer::Search("ssdp:all", -3).find("MX: 1\r\n"), std::string::npos);
}

}  // namespace
