#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The status line and headers of an HTTP/1.x response, read with bounds from
// pieces as they arrive.
class HttpHead {
 public:
  static constexpr std::size_t kMaxHeadBytes = 16 * 1024;
  static constexpr std::size_t kMaxLocationBytes = 2048;  // a longer Location is dropped
  static constexpr std::size_t kMaxPathBytes = 1024;      // of a redirect followed

  enum class State { More, Done, Bad };

  // The next piece of the response. Done: the head ended within this piece and
  // its first `consumed` bytes belong to the head (the rest is body). Bad: not
  // an HTTP/1.x response, or a head longer than kMaxHeadBytes.
  State Feed(std::string_view piece, std::size_t& consumed);

  int Status() const { return status_; }
  // The Server header, cleaned for showing (UntrustedText::Clean); empty when absent.
  std::string Server() const { return server_; }
  // The Location header as sent (bounded, not cleaned); empty when absent.
  const std::string& Location() const { return location_; }

  // Where a redirect leads when it stays on the device at address: true with
  // the scheme ("http" or "https"), port and path (starting with '/') to ask
  // next. A relative location stays on scheme and port. False for another
  // host, another scheme, or a location that cannot be read.
  static bool SameDevice(const std::string& location, const std::string& address, const std::string& scheme, int port,
                         std::string& nextScheme, int& nextPort, std::string& nextPath);

 private:
  // One line of the head without its line end; false when it cannot be one.
  bool Line(std::string_view line);

  State state_ = State::More;
  std::size_t read_ = 0;  // bytes of the head so far
  std::string line_;      // the line being read
  bool statusRead_ = false;
  bool serverSeen_ = false;
  bool locationSeen_ = false;
  int status_ = 0;
  std::string server_;
  std::string location_;
};
