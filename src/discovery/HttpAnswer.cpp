/*
 * Drives one answer through its head parser, then either stores the 2xx body or hands it to the
 * title reader, capping the body at maxBody bytes and holding the step fixed once it leaves More.
 */
#include "discovery/HttpAnswer.h"

#include <algorithm>

HttpAnswer::Step HttpAnswer::Feed(std::string_view piece) {
  if (step_ != Step::More) return step_;
  if (!headDone_) {
    std::size_t consumed = 0;
    const HttpHead::State state = head_.Feed(piece, consumed);
    if (state == HttpHead::State::More) return step_;
    if (state == HttpHead::State::Bad) return step_ = Step::Done;
    headDone_ = true;
    const int status = head_.Status();
    if (status >= 300 && status < 400) return step_ = Step::Redirect;
    if (status < 200 || status >= 300) return step_ = Step::Done;
    readBody_ = true;
    // The rest of this piece is the body's beginning.
    piece.remove_prefix(std::min(consumed, piece.size()));
  }
  // The cap is on the whole body: with maxBody 10 and 7 bytes already counted, only the first 3
  // bytes of this piece are taken.
  piece = piece.substr(0, maxBody_ - bodyBytes_);
  bodyBytes_ += piece.size();
  if (keepBody_) {
    body_.append(piece);
    if (bodyBytes_ >= maxBody_) step_ = Step::Done;
    return step_;
  }
  if (!title_.Feed(piece) || bodyBytes_ >= maxBody_) step_ = Step::Done;
  return step_;
}
