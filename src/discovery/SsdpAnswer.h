#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// SSDP as a UPnP control point speaks it: the M-SEARCH this side multicasts,
// and what a device sends back, by unicast to the search's port (an
// "HTTP/1.1 200 OK") or on its own to the group (a "NOTIFY * HTTP/1.1" with
// ssdp:alive). A datagram is hostile until parsed: one larger than
// kMaxDatagram is refused unread, header names are matched without case,
// lines end in CRLF or LF alone, each header counts once (the first), and an
// answer whose LOCATION is not a plain http:// URL is refused.
class SsdpAnswer {
 public:
  static constexpr std::size_t kMaxDatagram = 8 * 1024;
  static constexpr std::size_t kMaxLocation = 1024;  // a longer LOCATION refuses the answer

  struct Answer {
    std::string location;  // http://..., as sent: printable ASCII, within kMaxLocation
    std::string server;    // cleaned (UntrustedText::Clean)
    std::string usn;       // cleaned
    std::string st;        // ST of an answer, NT of a NOTIFY; cleaned
  };

  // The answer a datagram carries; nullopt for anything else: another kind of
  // message (a search, a byebye, an error status), no or a bad LOCATION, a
  // datagram too large.
  static std::optional<Answer> Parse(std::string_view datagram);
  // The M-SEARCH for target (e.g. "upnp:rootdevice"), asking devices to answer
  // within mx seconds (1 to 5).
  static std::string Search(std::string_view target, int mx);
};
