/*
 * Checks HttpAnswer, which takes a response in pieces and reads its head first. Depending on the
 * status it then looks for a page title within a body limit, keeps the body itself, or stops at a
 * redirect. Feed returns More while it wants bytes, then Done or Redirect once it has decided.
 * Title, Server, Location and Body give what was read.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "discovery/HttpAnswer.h"

namespace {
using Step = HttpAnswer::Step;

const std::string kHead = "HTTP/1.1 200 OK\r\nServer: Lab-httpd\r\n\r\n";

// The answer fed in pieces of each size from 1 byte to whole, as a socket may
// hand it over: every split must read the same.
TEST(HttpAnswer, ReadsTheSameWhateverThePieces) {
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t maxBody;
    Step step;
    std::string title, server, location;
  };
  const Case cases[] = {
      {"title after the head", kHead + "<html><title>Lobby</title></html>", 65536, Step::Done, "Lobby", "Lab-httpd",
       ""},
      {"page ends before the title closes", kHead + "<title>Lob", 65536, Step::More, "Lob", "Lab-httpd", ""},
      {"title past the body limit", kHead + std::string(100, ' ') + "<title>late</title>", 64, Step::Done, "",
       "Lab-httpd", ""},
      {"redirect", "HTTP/1.0 302 Found\r\nLocation: /login.htm\r\nServer: s\r\n\r\n<title>moved</title>", 65536,
       Step::Redirect, "", "s", "/login.htm"},
      {"error page says nothing", "HTTP/1.1 404 Not Found\r\nServer: s\r\n\r\n<title>404</title>", 65536, Step::Done,
       "", "s", ""},
      {"not a head", "SSH-2.0-dropbear\r\n\r\n<title>x</title>", 65536, Step::Done, "", "", ""},
      {"head not complete", "HTTP/1.1 200 OK\r\nServer: half", 65536, Step::More, "", "", ""},
  };
  for (const Case& c : cases) {
    // Piece sizes run from 1 to 8, then double to 16, 32 and so on while they are not above the
    // answer's length. Feeding stops as soon as Feed returns anything but More.
    for (std::size_t piece = 1; piece <= c.bytes.size(); piece = piece < 8 ? piece + 1 : piece * 2) {
      HttpAnswer answer(c.maxBody);
      Step step = Step::More;
      for (std::size_t at = 0; at < c.bytes.size() && step == Step::More; at += piece) {
        step = answer.Feed(std::string_view(c.bytes).substr(at, piece));
      }
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      EXPECT_EQ(step, c.step);
      EXPECT_EQ(answer.Title(), c.title);
      EXPECT_EQ(answer.Server(), c.server);
      EXPECT_EQ(answer.Location(), c.location);
    }
  }
}

TEST(HttpAnswer, IgnoresWhatComesAfterItsDecision) {
  HttpAnswer answer(65536);
  // Once Done is returned, later Feed calls keep returning Done and the first title stays.
  ASSERT_EQ(answer.Feed(kHead + "<title>first</title>"), Step::Done);
  EXPECT_EQ(answer.Feed("<title>second</title>"), Step::Done);
  EXPECT_EQ(answer.Title(), "first");
}

// A kept body (a device description) is read past any title, whatever the
// pieces, up to its limit; an error page's body is not kept.
TEST(HttpAnswer, KeepsTheBodyUpToItsLimit) {
  const std::string body = "<root><title>not the end</title><device/></root>";
  const struct {
    std::string bytes;
    std::size_t maxBody;
    Step step;
    std::string body;
  } cases[] = {
      {kHead + body, 65536, Step::More, body},
      {kHead + body, 10, Step::Done, body.substr(0, 10)},
      {"HTTP/1.1 500 Oops\r\n\r\n" + body, 65536, Step::Done, ""},
  };
  for (const auto& c : cases) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, c.bytes.size()}) {
      SCOPED_TRACE(c.bytes.substr(0, 17) + ", pieces of " + std::to_string(piece));
      // The second argument asks for the body to be kept, and then no title is read. A body that
      // fits leaves the step at More, waiting for more input. A body that reaches maxBody ends
      // with Done and is cut to that many bytes; with a limit of 10, only the first 10 bytes of
      // the body remain.
      HttpAnswer answer(c.maxBody, true);
      Step step = Step::More;
      for (std::size_t at = 0; at < c.bytes.size() && step == Step::More; at += piece) {
        step = answer.Feed(std::string_view(c.bytes).substr(at, piece));
      }
      EXPECT_EQ(step, c.step);
      EXPECT_EQ(answer.Body(), c.body);
      EXPECT_EQ(answer.Title(), "");
    }
  }
}
}  // namespace
