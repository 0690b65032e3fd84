#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/Ipv6Address.h"
#include "base/MacAddress.h"

// What vantrel-arp-helper says when it listens on a link, and the arguments
// that ask it to, written once for both sides like ArpHelperProtocol (whose
// exit codes it keeps). Pure: no system call.
//
// The arguments, checked before anything is sent:
//   --listen --interface IF --duration MS [--no-factory] [--no-echo6]
// The lines, each written whole, at most kMaxLineBytes with the newline:
//   arp A.B.C.D MAC                    a device's own ARP packet (0.0.0.0: MAC only)
//   factory A.B.C.D MAC                an answer at a factory address
//   echo6 IPV6 MAC                     an answer to the all-nodes echo
//   dhcp MAC A.B.C.D|- HOSTHEX|- CLASSHEX|-
//   lldp MAC A.B.C.D|- NAMEHEX|- DESCHEX|-
//   unavailable echo6|factory          that part could not run here
//   done                               the last line
// Texts travel as lower-case hex, so that no line holds a blank or a control
// byte whatever a device sent.
class LinkListenProtocol {
 public:
  static constexpr int kMinDurationMs = 500;
  static constexpr int kMaxDurationMs = 600000;
  static constexpr std::size_t kMaxArguments = 7;  // each at most ArpHelperProtocol::kMaxArgumentBytes
  // With its newline. The longest line is an lldp line with two texts of
  // kMaxTextBytes, hex-encoded (5 + 17 + 1 + 15 + 2 × (1 + 224) + 1 = 489).
  static constexpr std::size_t kMaxLineBytes = 512;
  static constexpr std::size_t kMaxTextBytes = 112;
  // A flood of forged frames costs bounded output: at most this many heard
  // lines in a run, each (kind, MAC, address) once.
  static constexpr std::size_t kMaxHeardLines = 1024;

  // Politeness of what the helper sends: the factory probe's frames, at most
  // this many, and every frame at least kFramePaceMs after the one before.
  static constexpr int kMaxFactoryFrames = 100;
  static constexpr int kFramePaceMs = 20;
  static constexpr int kEchoRepeatMs = 1000;
  static constexpr int kFactoryRoundGapMs = 400;
  // A run lasts its duration, but never ends before every frame was sent
  // (bounded by kMaxSendingMs) and answers had kAnswerWaitMs to come.
  static constexpr int kMaxSendingMs = 4000;
  static constexpr int kAnswerWaitMs = 500;

  struct Arguments {
    std::string interface;
    int durationMs = 5000;
    bool factory = true;
    bool echo6 = true;
    bool operator==(const Arguments&) const = default;
  };

  // Whether args ask for the listening mode at all (hold --listen): then
  // Parse is theirs, else ArpHelperProtocol's.
  static bool Asks(const std::vector<std::string>& args);
  // args without the program name; nothing, with one line in error.
  static std::optional<Arguments> Parse(const std::vector<std::string>& args, std::string& error);
  static std::vector<std::string> Build(const Arguments& arguments);
  // The longest a helper started with arguments may live: the wait for its
  // adapter, the run (its duration, or its sending and a wait for answers if
  // that is longer) and the margin.
  static long LifetimeMs(const Arguments& arguments);
  // How long the run itself lasts from its first frame.
  static int RunMs(const Arguments& arguments);

  struct Line {
    enum class Kind { kArp, kFactory, kEcho6, kDhcp, kLldp, kUnavailable, kDone, kRefused };
    Kind kind = Kind::kRefused;
    MacAddress mac{};
    std::uint32_t address = 0;  // host order; 0 for none
    Ipv6Address ipv6{};         // kEcho6
    std::string name;           // dhcp: host name; lldp: system name (raw bytes)
    std::string description;    // dhcp: vendor class; lldp: system description (raw bytes)
    std::string part;           // kUnavailable: "echo6" or "factory"
    std::string refusal;        // kRefused: why, without the line
  };

  // Each with its newline. Texts longer than kMaxTextBytes are cut on a
  // character boundary.
  static std::string ArpLine(std::uint32_t address, const MacAddress& mac);
  static std::string FactoryLine(std::uint32_t address, const MacAddress& mac);
  static std::string Echo6Line(const Ipv6Address& address, const MacAddress& mac);
  static std::string DhcpLine(const MacAddress& mac, std::uint32_t address, std::string_view hostName,
                              std::string_view vendorClass);
  static std::string LldpLine(const MacAddress& mac, std::uint32_t address, std::string_view systemName,
                              std::string_view systemDescription);
  static std::string UnavailableLine(std::string_view part);
  static std::string DoneLine();
  // text, one line without its newline, read strictly: exactly the forms
  // above as the writers write them, nothing before or after.
  static Line ParseLine(std::string_view text);

  // What a run has said so far, on either side.
  class Heard {
   public:
    // Empty, and the line counted, when it may be taken: a line read well,
    // not after done, a heard line not said before and within
    // kMaxHeardLines, each unavailable part once. Else why not.
    std::string Take(const Line& line);
    bool Done() const { return done_; }
    std::size_t Count() const { return keys_.size(); }

   private:
    std::set<std::string> keys_;
    std::set<std::string> parts_;
    bool done_ = false;
  };

  static std::string Hex(std::string_view bytes);
  static std::optional<std::string> FromHex(std::string_view text);
  // The longest prefix of text of at most maxBytes that does not end inside
  // a UTF-8 sequence (invalid bytes count as characters of their own).
  static std::string_view Cut(std::string_view text, std::size_t maxBytes);
};
