#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "discovery/HtmlTitle.h"
#include "discovery/HttpHead.h"

// One connection's answer, read as it arrives: the head (HttpHead), then, for
// a 2xx answer only, the body until its title is complete (HtmlTitle) or
// maxBody bytes have come; or, when the body is kept, the body itself until
// the connection ends or maxBody bytes have come. Pure: HttpIdentityFetch feeds it what the socket
// reads and acts on each step; tests and the fuzzer feed it bytes.
class HttpAnswer {
 public:
  enum class Step {
    More,      // nothing decided yet: feed the next piece
    Redirect,  // a 3xx head: Location() says where; nothing more is read
    Done,      // nothing more is needed (a title, maxBody, an error status, a head that cannot be one)
  };

  explicit HttpAnswer(std::size_t maxBody, bool keepBody = false) : maxBody_(maxBody), keepBody_(keepBody) {}

  // The next bytes of the connection; once the step is not More, every
  // further piece is ignored and the same step comes back.
  Step Feed(std::string_view piece);

  // The head's, once it is complete (0 and empty before).
  int Status() const { return headDone_ ? head_.Status() : 0; }
  std::string Server() const { return headDone_ ? head_.Server() : std::string(); }
  const std::string& Location() const { return head_.Location(); }
  // The body's title, from a 2xx answer only: an error page is the server's,
  // not the device's, and says nothing about it.
  std::string Title() const { return readBody_ ? title_.Title() : std::string(); }
  // The 2xx body's first maxBody bytes, as sent, when kept (else empty).
  const std::string& Body() const { return body_; }

 private:
  std::size_t maxBody_;
  bool keepBody_ = false;
  Step step_ = Step::More;
  HttpHead head_;
  bool headDone_ = false;
  bool readBody_ = false;
  HtmlTitle title_;
  std::size_t bodyBytes_ = 0;
  std::string body_;
};
