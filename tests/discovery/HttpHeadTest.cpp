/*
 * Checks HttpHead, which reads an HTTP/1.x status line and headers fed in pieces, keeping the
 * status, the first Server and the first Location. Feed reports through consumed how many bytes of
 * the given piece belong to the head, so the bytes after it can go to a body reader. Feed returns
 * More, Done or Bad, and Bad sticks. SameDevice decides whether a Location may be followed and, if
 * so, gives the scheme, port and path to ask next.
 */
#include <gtest/gtest.h>

#include <string>

#include "discovery/HttpHead.h"

namespace {
using State = HttpHead::State;

TEST(HttpHead, ReadsGoodHeads) {
  struct Case {
    const char* name;
    std::string head;
    int status;
    std::string server;
    std::string location;
  };
  // Header names match in any case and values are trimmed. A Server value also loses control and
  // direction characters and has its space runs collapsed, so "\x1b[31mevil\xE2\x80\xAE  httpd"
  // reads "[31mevil httpd". A Location that is too long is dropped, while the status still reads
  // 302.
  const Case cases[] = {
      {"CRLF", "HTTP/1.1 200 OK\r\nServer: Lab-httpd/1.0\r\nContent-Type: text/html\r\n\r\n", 200, "Lab-httpd/1.0", ""},
      {"LF only", "HTTP/1.0 302 Found\nLocation: /doc/login.html\nserver:  Boa/0.94 \n\n", 302, "Boa/0.94",
       "/doc/login.html"},
      {"no reason", "HTTP/1.1 404\r\n\r\n", 404, "", ""},
      {"names in any case, the first kept",
       "HTTP/1.1 301 Moved\r\nSERVER: one\r\nsErVeR: two\r\nLOCATION: /a\r\nLocation: /b\r\n\r\n", 301, "one", "/a"},
      {"server cleaned", "HTTP/1.1 200 OK\r\nServer: \x1b[31mevil\xE2\x80\xAE  httpd\r\n\r\n", 200, "[31mevil httpd",
       ""},
      {"folded and odd lines ignored", "HTTP/1.1 200 OK\r\nX: a\r\n  folded: b\r\nnot a header\r\nServer: s\r\n\r\n",
       200, "s", ""},
      {"location too long", "HTTP/1.1 302 Found\r\nLocation: /" + std::string(3000, 'a') + "\r\n\r\n", 302, "", ""},
  };
  for (const Case& c : cases) {
    HttpHead h;
    std::size_t consumed = 0;
    const std::string body = "<html>";
    // consumed must stop exactly at the end of the blank line, so the "<html>" that follows is
    // left for the body.
    EXPECT_EQ(h.Feed(c.head + body, consumed), State::Done) << c.name;
    EXPECT_EQ(consumed, c.head.size()) << c.name;
    EXPECT_EQ(h.Status(), c.status) << c.name;
    EXPECT_EQ(h.Server(), c.server) << c.name;
    EXPECT_EQ(h.Location(), c.location) << c.name;
  }
}

TEST(HttpHead, AHeadSplitAtAnyByteReadsTheSame) {
  const std::string head = "HTTP/1.1 302 Found\r\nServer: Lab-httpd/1.0\r\nLocation: /doc/login.html\r\n\r\n";
  const std::string response = head + "body";
  for (std::size_t cut = 0; cut <= head.size(); ++cut) {
    HttpHead h;
    std::size_t consumed = 0;
    const State first = h.Feed(response.substr(0, cut), consumed);
    if (cut < head.size()) {
      ASSERT_EQ(first, State::More) << cut;
      // A head that is still open takes all of the piece, so consumed equals cut. The second Feed
      // then takes only head.size() - cut bytes and leaves "body" unread.
      EXPECT_EQ(consumed, cut);
      ASSERT_EQ(h.Feed(response.substr(cut), consumed), State::Done) << cut;
      EXPECT_EQ(consumed, head.size() - cut) << cut;
    } else {
      ASSERT_EQ(first, State::Done);
    }
    EXPECT_EQ(h.Status(), 302);
    EXPECT_EQ(h.Server(), "Lab-httpd/1.0");
    EXPECT_EQ(h.Location(), "/doc/login.html");
  }
}

TEST(HttpHead, RefusesWhatIsNotAnHttp1HeadOrTooLong) {
  // Each of these is refused: not HTTP/1.x, a status that is not three digits from 100 up, a
  // doubled space, a lower-case protocol name, a leading blank line, HTML or TLS bytes, or a head
  // longer than kMaxHeadBytes.
  const std::string refused[] = {
      "SSH-2.0-OpenSSH_9.2\r\n",
      "HTTP/2 200\r\n\r\n",
      "HTTP/1.1 20\r\n\r\n",
      "HTTP/1.1 2000 OK\r\n\r\n",
      "HTTP/1.1 099 x\r\n\r\n",
      "HTTP/1.1  200 OK\r\n\r\n",
      "http/1.1 200 OK\r\n\r\n",
      "\r\nHTTP/1.1 200 OK\r\n\r\n",
      "<html><title>x</title>",
      std::string("\x16\x03\x01\x02\x00", 5),  // a TLS handshake
      "HTTP/1.1 200 OK\r\nX: " + std::string(HttpHead::kMaxHeadBytes, 'a') + "\r\n\r\n",
  };
  for (const std::string& r : refused) {
    HttpHead h;
    std::size_t consumed = 0;
    EXPECT_EQ(h.Feed(r, consumed), State::Bad) << r.substr(0, 40);
    // Once Bad, a later valid head still reads as Bad.
    EXPECT_EQ(h.Feed("HTTP/1.1 200 OK\r\n\r\n", consumed), State::Bad);
  }
  // Refused as soon as the first bytes differ: an endless stream of something
  // else costs nothing more.
  HttpHead h;
  std::size_t consumed = 0;
  // The first byte, 'x', already differs from "HTTP/", so only 1 byte of the megabyte is consumed.
  EXPECT_EQ(h.Feed(std::string(1 << 20, 'x'), consumed), State::Bad);
  EXPECT_EQ(consumed, 1u);

  // An endless head, fed piece by piece, is refused at its bound.
  HttpHead endless;
  State s = endless.Feed("HTTP/1.1 200 OK\r\n", consumed);
  std::size_t fed = 0;
  while (s == State::More && fed < 10 * HttpHead::kMaxHeadBytes) {
    s = endless.Feed("X-Padding: aaaaaaaaaaaaaaaaaaaaaa\r\n", consumed);
    // fed sums what each padding-line Feed consumed, including the call that refuses. The head
    // must be refused before that sum passes kMaxHeadBytes.
    fed += consumed;
  }
  EXPECT_EQ(s, State::Bad);
  EXPECT_LE(fed, HttpHead::kMaxHeadBytes);
}

TEST(HttpHead, FollowsARedirectOnlyToTheSameDevice) {
  struct Case {
    std::string location;
    const char* scheme;  // asked on
    int port;
    bool same;
    const char* nextScheme;
    int nextPort;
    std::string nextPath;
  };
  const std::string d = "10.77.0.12";
  const Case cases[] = {
      {"/doc/login.html", "http", 80, true, "http", 80, "/doc/login.html"},
      {"/doc/login.html", "https", 443, true, "https", 443, "/doc/login.html"},
      {"login.html", "http", 8080, true, "http", 8080, "/login.html"},
      {"?lang=en", "http", 80, true, "http", 80, "/?lang=en"},
      {"/a#frag", "http", 80, true, "http", 80, "/a"},
      {"http://" + d + "/doc/login.html", "https", 443, true, "http", 80, "/doc/login.html"},
      {"https://" + d + "/x", "http", 80, true, "https", 443, "/x"},
      {"HTTPS://" + d + ":8443/x?y=1", "http", 80, true, "https", 8443, "/x?y=1"},
      {"http://" + d, "http", 80, true, "http", 80, "/"},
      {"http://" + d + "?q", "http", 80, true, "http", 80, "/?q"},
      {"//" + d + "/x", "https", 443, true, "https", 443, "/x"},
      {"http://10.77.0.13/x", "http", 80, false, "", 0, ""},
      {"http://" + d + ".evil.example/", "http", 80, false, "", 0, ""},
      {"http://cam2.lab.example/", "http", 80, false, "", 0, ""},
      {"//10.77.0.13/x", "http", 80, false, "", 0, ""},
      {"http://" + d + "@10.77.0.13/", "http", 80, false, "", 0, ""},
      {"http://user@" + d + "/", "http", 80, false, "", 0, ""},
      {"ftp://" + d + "/", "http", 80, false, "", 0, ""},
      {"javascript:alert(1)", "http", 80, false, "", 0, ""},
      {"http:/x", "http", 80, false, "", 0, ""},
      {"http://" + d + ":http/", "http", 80, false, "", 0, ""},
      {"http://" + d + ":0/", "http", 80, false, "", 0, ""},
      {"http://" + d + ":65536/", "http", 80, false, "", 0, ""},
      {"http://" + d + ":/", "http", 80, false, "", 0, ""},
      {"http://" + d + ":-1/", "http", 80, false, "", 0, ""},
      {"/a b", "http", 80, false, "", 0, ""},
      {"/a\r\nX-Injected: 1", "http", 80, false, "", 0, ""},
      {std::string("/a\0b", 4), "http", 80, false, "", 0, ""},
      {"/\\10.77.0.13/", "http", 80, false, "", 0, ""},
      {"/" + std::string(HttpHead::kMaxPathBytes, 'a'), "http", 80, false, "", 0, ""},
      {"", "http", 80, false, "", 0, ""},
  };
  for (const Case& c : cases) {
    std::string scheme = "unset", path = "unset";
    int port = -1;
    // Each of these is refused: any other host, whether a longer name starting with d or the host
    // after a user-info "@"; any scheme but http and https; "http:/x"; ports 0, 65536, empty,
    // negative or not numeric; and paths with a space, a line break, NUL, a backslash or more than
    // kMaxPathBytes bytes.
    const bool same = HttpHead::SameDevice(c.location, d, c.scheme, c.port, scheme, port, path);
    EXPECT_EQ(same, c.same) << c.location.substr(0, 60);
    // Outputs are compared only when both the call and the case say same, so a refused Location
    // leaves them unchecked.
    if (same && c.same) {
      EXPECT_EQ(scheme, c.nextScheme) << c.location;
      EXPECT_EQ(port, c.nextPort) << c.location;
      EXPECT_EQ(path, c.nextPath) << c.location;
    }
  }
}
}  // namespace
