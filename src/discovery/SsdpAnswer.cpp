/*
 * Reads SSDP datagrams line by line and builds the M-SEARCH that asks for them. The first line
 * decides whether the datagram is a search answer or a NOTIFY. Header lines up to the first empty
 * line fill an Answer. NTS and LOCATION are judged only after the whole head is read, so header
 * order does not matter.
 */
#include "discovery/SsdpAnswer.h"

#include <algorithm>

#include "base/UntrustedText.h"

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameWord(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && SameWord(s.substr(0, prefix.size()), prefix);
}

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "HTTP/1.x 200" and an optional reason: a search's answer.
bool IsOkStatus(std::string_view line) {
  // The shortest answer is "HTTP/1.1 200", which is 12 characters: the version runs to index 7, a
  // space sits at 8, and the status is at 9 to 11.
  if (line.size() < 12 || !StartsWithNoCase(line, "HTTP/1.") || !IsDigit(line[7]) || line[8] != ' ') return false;
  if (line.substr(9, 3) != "200") return false;
  // After the status there must be either nothing or a space before the reason, so "HTTP/1.1 2000"
  // is refused.
  return line.size() == 12 || line[12] == ' ';
}

bool IsNotify(std::string_view line) {
  // "NOTIFY * HTTP/1.1" is exactly 17 characters and nothing may follow it. The method is matched
  // with case, the version without.
  return line.substr(0, 9) == "NOTIFY * " && StartsWithNoCase(line.substr(9), "HTTP/1.") && line.size() == 17 &&
         IsDigit(line[16]);
}

// A URL this side may fetch: http:// and a host, in printable ASCII without
// spaces or backslashes.
bool PlainHttpUrl(std::string_view url) {
  if (url.size() > SsdpAnswer::kMaxLocation || !StartsWithNoCase(url, "http://") || url.size() == 7) return false;
  // Characters must lie above the space and below DEL, which shuts out control characters and
  // spaces.
  return std::all_of(url.begin(), url.end(), [](char c) { return c > ' ' && c < 0x7F && c != '\\'; });
}

}  // namespace

std::optional<SsdpAnswer::Answer> SsdpAnswer::Parse(std::string_view datagram) {
  if (datagram.size() > kMaxDatagram) return std::nullopt;
  bool first = true;
  bool notify = false;
  bool locationSeen = false, serverSeen = false, usnSeen = false, stSeen = false, ntsSeen = false;
  std::string_view location, nts;
  Answer answer;
  while (!datagram.empty()) {
    const std::size_t end = datagram.find('\n');
    std::string_view line = datagram.substr(0, end);
    // With no newline left, this line takes the rest of the datagram.
    datagram.remove_prefix(end == std::string_view::npos ? datagram.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      first = false;
      notify = IsNotify(line);
      if (!notify && !IsOkStatus(line)) return std::nullopt;
      continue;
    }
    if (line.empty()) break;  // the end of the head; SSDP has no body worth reading
    // Folded continuations and lines without a colon carry nothing wanted here.
    const std::size_t colon = line.find(':');
    // A line that starts with a space or tab is a folded continuation and is skipped even when it
    // holds a colon.
    if (colon == std::string_view::npos || line.front() == ' ' || line.front() == '\t') continue;
    const std::string_view name = Trimmed(line.substr(0, colon));
    const std::string_view value = Trimmed(line.substr(colon + 1));
    // A repeated header fails its own test here and matches no other name, so the first copy of
    // each header is the one kept.
    const auto once = [&](std::string_view header, bool& seen) {
      if (seen || !SameWord(name, header)) return false;
      seen = true;
      return true;
    };
    if (once("location", locationSeen)) {
      location = value;
    } else if (once("server", serverSeen)) {
      answer.server = UntrustedText::Clean(value);
    } else if (once("usn", usnSeen)) {
      answer.usn = UntrustedText::Clean(value);
    } else if (once(notify ? "nt" : "st", stSeen)) {
      answer.st = UntrustedText::Clean(value);
    } else if (notify && once("nts", ntsSeen)) {
      nts = value;
    }
  }
  // The flag is still set only when the datagram was empty.
  if (first) return std::nullopt;
  // A byebye (or anything else but alive) announces no device to look at.
  if (notify && !SameWord(nts, "ssdp:alive")) return std::nullopt;
  if (!PlainHttpUrl(location)) return std::nullopt;
  answer.location = location;
  return answer;
}

std::string SsdpAnswer::Search(std::string_view target, int mx) {
  // Our own text, but a line end in it would add a header.
  std::string st;
  for (char c : target) {
    // CR and LF are dropped, so a target cannot end the ST line early.
    if (c != '\r' && c != '\n') st += c;
  }
  // mx is clamped into 1 to 5: 0 becomes "MX: 1" and 9 becomes "MX: 5".
  return "M-SEARCH * HTTP/1.1\r\n"
         "HOST: 239.255.255.250:1900\r\n"
         "MAN: \"ssdp:discover\"\r\n"
         "MX: " +
         std::to_string(std::clamp(mx, 1, 5)) +
         "\r\n"
         "ST: " +
         st + "\r\n\r\n";
}
