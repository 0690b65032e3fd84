/*
 * Parses an HTTP/1.x response head byte by byte across pieces. Feed gathers each line, strips its
 * CR and hands it to Line, which reads the status line first and then keeps the first Server and
 * Location headers; the first blank line after the status line ends the head. The whole head is
 * capped at kMaxHeadBytes, and a wrong version prefix fails early. SameDevice does not use any
 * parse state: it turns a Location into the scheme, port and path of a follow-up request, but only
 * when the Location names the same address.
 */
#include "discovery/HttpHead.h"

#include <algorithm>

#include "base/UntrustedText.h"

namespace {
constexpr std::string_view kVersion = "HTTP/1.";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameWord(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// "HTTP/1.x NNN" and an optional reason after a space.
std::optional<int> StatusOf(std::string_view line) {
  // Needs at least twelve bytes: "HTTP/1.", a version digit, a space and three status digits, as
  // in "HTTP/1.1 404 Not Found".
  if (line.size() < 12 || line.substr(0, kVersion.size()) != kVersion || !IsDigit(line[7]) || line[8] != ' ') {
    return std::nullopt;
  }
  if (!IsDigit(line[9]) || !IsDigit(line[10]) || !IsDigit(line[11])) return std::nullopt;
  if (line.size() > 12 && line[12] != ' ') return std::nullopt;
  // Each digit is weighed by its place: "204" gives 2*100 + 0*10 + 4 = 204, and anything from 000
  // to 099 then fails the 100..599 range.
  const int status = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
  if (status < 100 || status > 599) return std::nullopt;
  return status;
}

std::optional<int> Port(std::string_view digits) {
  // With at most five digits the sum cannot overflow an int; "00080" reads as 80, while "0" and
  // "70000" fail the 1..65535 range.
  if (digits.empty() || digits.size() > 5 || !std::all_of(digits.begin(), digits.end(), IsDigit)) return std::nullopt;
  int port = 0;
  for (char d : digits) port = port * 10 + (d - '0');
  if (port < 1 || port > 65535) return std::nullopt;
  return port;
}
}  // namespace

HttpHead::State HttpHead::Feed(std::string_view piece, std::size_t& consumed) {
  consumed = 0;
  if (state_ != State::More) return state_;
  for (char c : piece) {
    // consumed counts a byte before it is looked at, so when the blank line returns Done, consumed
    // includes its '\n' and the rest of the piece is body.
    ++consumed;
    // read_ counts every byte across all pieces, line ends included, so a head that never ends
    // turns Bad at byte 16385.
    if (++read_ > kMaxHeadBytes) return state_ = State::Bad;
    if (c != '\n') {
      line_ += c;
      // Anything else than HTTP/1.x is refused at its first byte, not at its first line end.
      if (!statusRead_ && line_.size() <= kVersion.size() && line_.back() != kVersion[line_.size() - 1]) {
        return state_ = State::Bad;
      }
      continue;
    }
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    // An empty line ends the head only after the status line; before the status line, an empty
    // line goes on to Line, which refuses it.
    if (line_.empty() && statusRead_) return state_ = State::Done;
    if (!Line(line_)) return state_ = State::Bad;
    line_.clear();
  }
  return state_;
}

bool HttpHead::Line(std::string_view line) {
  if (!statusRead_) {
    const auto status = StatusOf(line);
    if (!status) return false;
    status_ = *status;
    statusRead_ = true;
    return true;
  }
  // Folded continuations and lines without a colon carry nothing wanted here.
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || line.front() == ' ' || line.front() == '\t') return true;
  const std::string_view name = line.substr(0, colon);
  const std::string_view value = Trimmed(line.substr(colon + 1));
  // Names are matched without regard to case, so "SERVER" counts too; only the first Server and
  // the first Location are kept, and later duplicates are ignored.
  if (SameWord(name, "server") && !serverSeen_) {
    serverSeen_ = true;
    server_ = UntrustedText::Clean(value);
  } else if (SameWord(name, "location") && !locationSeen_) {
    locationSeen_ = true;
    // A Location longer than kMaxLocationBytes is dropped but still counts as seen, so a later,
    // shorter one cannot take its place.
    if (value.size() <= kMaxLocationBytes) location_ = value;
  }
  return true;
}

bool HttpHead::SameDevice(const std::string& location, const std::string& address, const std::string& scheme, int port,
                          std::string& nextScheme, int& nextPort, std::string& nextPath) {
  if (location.empty() || location.size() > kMaxLocationBytes) return false;
  // Controls, spaces and backslashes (which browsers read as slashes) have no
  // place in a location this side would follow.
  if (std::any_of(location.begin(), location.end(),
                  [](char c) { return static_cast<unsigned char>(c) <= ' ' || c >= 0x7F || c == '\\'; })) {
    return false;
  }
  std::string_view rest = location;
  std::string way = scheme;
  int to = port;
  const std::size_t colon = rest.find(':');
  // A colon marks a scheme only when it comes before any '/', '?' or '#': in "/a:b" it belongs to
  // the path. When none of those characters is present, find_first_of returns npos and any colon
  // counts.
  const bool hasScheme = colon != std::string_view::npos && colon < rest.find_first_of("/?#");
  if (hasScheme || rest.substr(0, 2) == "//") {
    if (hasScheme) {
      const std::string_view name = rest.substr(0, colon);
      if (SameWord(name, "http")) {
        way = "http";
      } else if (SameWord(name, "https")) {
        way = "https";
      } else {
        return false;
      }
      rest.remove_prefix(colon + 1);
      if (rest.substr(0, 2) != "//") return false;
    }
    rest.remove_prefix(2);
    const std::size_t end = std::min(rest.find_first_of("/?#"), rest.size());
    const std::string_view authority = rest.substr(0, end);
    rest.remove_prefix(end);
    if (authority.find('@') != std::string_view::npos) return false;
    const std::size_t portColon = authority.find(':');
    if (authority.substr(0, portColon) != address) return false;
    if (portColon == std::string_view::npos) {
      to = way == "https" ? 443 : 80;
    } else {
      const auto p = Port(authority.substr(portColon + 1));
      if (!p) return false;
      to = *p;
    }
  }
  // What follows the authority, or a relative reference resolved against "/",
  // the page this side asks for first. A fragment is never sent.
  rest = rest.substr(0, rest.find('#'));
  // A relative reference gets a leading '/': "setup.html" becomes "/setup.html", "?x" becomes
  // "/?x", and an empty one becomes "/".
  std::string path = rest.empty() || rest.front() != '/' ? "/" + std::string(rest) : std::string(rest);
  if (path.size() > kMaxPathBytes) return false;
  nextScheme = way;
  nextPort = to;
  nextPath = std::move(path);
  return true;
}
