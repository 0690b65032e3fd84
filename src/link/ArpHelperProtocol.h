#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/Ipv4RangeList.h"
#include "link/ArpFrame.h"

// What vantrel-arp-helper and the engine that starts it say to each other,
// written once for both sides: the arguments, the lines the helper writes on
// its standard output, the limits of both and how it ends. Pure: no system
// call, so every rule can be tested with strings. Addresses are host-order
// numbers, as ArpFrame's.
//
// Its life is bounded by its arguments (LifetimeMs), and one sweep asks on an
// adapter at a time (kAdapterWaitMs, kMaxLookUps).
//
// The arguments, checked before anything is sent:
//   --check --interface IF
//   --interface IF --first A.B.C.D [--count N] [--pace MS] [--wait MS]
//   --interface IF --range LIST --rate PPS [--wait MS]
// The lines, each written whole:
//   reply A.B.C.D 00:1A:2B:3C:4D:5E   a device answered for an asked target
//   done A.B.C.D                      that target's window has closed (one /24)
//   asked N                           N targets of the range asked so far (a range)
//
// A range (Ipv4RangeList's text, up to a /16) is asked once per address in a
// shuffled order, at most PPS frames in any one second (FramePacer), and heard
// until MS after the last request; "asked N" comes at most every
// kProgressMs while it sends, and once when all are asked.
class ArpHelperProtocol {
 public:
  // The helper's exit codes.
  static constexpr int kExitDone = 0;        // every window has closed
  static constexpr int kExitFailed = 1;      // a socket, a send, a receive, giving up the capability
  static constexpr int kExitRefused = 2;     // an argument or the adapter refused; nothing sent
  static constexpr int kExitNoNetRaw = 3;    // no packet socket: it lacks CAP_NET_RAW
  static constexpr int kExitOutputGone = 4;  // nobody reads its standard output (any more); nothing sent after
  static constexpr int kExitTimedOut = 5;    // it outlived Lifetime(): stuck (a reader that never reads...)
  static constexpr int kExitBusy = 6;        // another sweep held the adapter for all of kAdapterWaitMs
  static constexpr int kExitLinkLost = 7;    // the adapter went down or away during the sweep

  static constexpr int kMaxCount = 256;  // one /24 at most
  static constexpr int kMaxPaceMs = 1000;
  static constexpr int kMinWaitMs = 10;
  static constexpr int kMaxWaitMs = 5000;
  // No argument we take is longer than an address or a name, but a range;
  // anything longer is refused before it is read any further.
  static constexpr std::size_t kMaxArgumentBytes = 32;
  static constexpr std::size_t kMaxRangeBytes = Ipv4RangeList::kMaxTextBytes;
  // A range's hearing after its last request when --wait is not given.
  static constexpr int kRangeWaitMs = 400;
  static constexpr int kProgressMs = 100;
  // Distinct (target, MAC) pairs one range sweep reports, on both sides: one
  // per address of a /16. Beyond it a flood of forged answers is not worth
  // the memory (the engine keeps every pair it passed on).
  static constexpr std::size_t kMaxRangeReplies = Ipv4RangeList::kMaxAddresses;
  static constexpr std::size_t kMaxArguments = 11;
  // The longest line, without its newline: the longest the helper writes is
  // "reply 255.255.255.255 00:11:22:33:44:55" (39 bytes).
  static constexpr std::size_t kMaxLineBytes = 128;
  // Distinct MACs at one target, on both sides: beyond that a flood of forged
  // answers is not worth the memory.
  static constexpr std::size_t kMaxMacsPerTarget = 64;
  // One sweep (count above 1, or a range) asks on an adapter at a time, and at most
  // kMaxLookUps single look-ups (a ping sweep's, one per device that
  // answered) at once: however many helpers are started, the link sees one
  // sweep's frames. A helper that finds its adapter taken waits this long for
  // it, then gives up (kExitBusy).
  static constexpr int kAdapterWaitMs = 5000;
  static constexpr int kMaxLookUps = 64;
  // What a helper may take beyond its sweep (starting, opening its socket):
  // past Lifetime() it is stuck, and ends itself (kExitTimedOut).
  static constexpr int kLifetimeMarginMs = 2000;

  struct Arguments {
    bool check = false;
    std::string interface;
    std::uint32_t first = 0;
    int count = 1;  // the targets stay inside first's /24, wrapping from .255 to .0
    int paceMs = 10;
    int waitMs = 200;
    // --range: targets, each asked once at rate frames a second (first,
    // count and paceMs do not apply).
    bool range = false;
    Ipv4RangeList targets;
    int rate = 0;

    // The k-th target (0 <= k < count).
    std::uint32_t Target(int k) const {
      return (first & 0xFFFFFF00u) | ((first + static_cast<std::uint32_t>(k)) & 0xFFu);
    }
    // The index of address among the targets, or -1.
    int IndexOf(std::uint32_t address) const;
    bool operator==(const Arguments&) const = default;
  };

  // args without the program name; nothing, with one line (no program name,
  // no newline, the offending text shown as UntrustedText::Escaped does) in
  // error. Whether the adapter exists is the caller's question.
  static std::optional<Arguments> Parse(const std::vector<std::string>& args, std::string& error);
  // The first span of targets where no link-layer question may go (this
  // network 0/8, loopback, multicast and above), as "A" or "A-B"; empty when
  // none. The helper refuses such a range, and so does a sweep on the
  // process's own packet socket.
  static std::string OffLink(const Ipv4RangeList& targets);
  // The argv (without the program name) that Parse reads back as arguments.
  static std::vector<std::string> Build(const Arguments& arguments);
  // The longest a helper started with arguments may live, in milliseconds:
  // the wait for its adapter, the last target's start, its two waits (a
  // range: its one hearing) and the margin (the margin alone for --check).
  // The helper ends itself then; its engine counts it as hung a little after.
  static long LifetimeMs(const Arguments& arguments);

  // One line of the helper's output, read.
  struct Line {
    enum class Kind { kReply, kDone, kAsked, kRefused };
    Kind kind = Kind::kRefused;
    std::uint32_t address = 0;
    MacAddress mac{};         // kReply
    std::uint32_t asked = 0;  // kAsked
    std::string refusal;      // kRefused: why, without the line itself
  };
  // Each with its newline.
  static std::string ReplyLine(std::uint32_t address, const MacAddress& mac);
  static std::string DoneLine(std::uint32_t address);
  static std::string AskedLine(std::uint32_t asked);
  // text, one line without its newline, read strictly: exactly the forms
  // above, a MAC in upper case, nothing before or after.
  static Line ParseLine(std::string_view text);

  // What one target's lines have said so far.
  struct Heard {
    std::vector<MacAddress> macs;  // in order of arrival, each once
    bool done = false;
  };
  struct Judgement {
    int index = -1;       // the target the line is about
    std::string refusal;  // empty: take the line (Take)
  };
  // Whether a line read well fits what was asked and what its target has
  // said so far (heard holds one entry per target of asked): an address not
  // asked, a line after the target's done, a MAC beyond kMaxMacsPerTarget are
  // refused.
  static Judgement Judge(const Arguments& asked, const Line& line, std::span<const Heard> heard);
  // Adds what a line Judge accepted says to its target's entry.
  static void Take(const Line& line, Heard& heard);

  // What a range sweep's lines have said so far, one set node a pair (some
  // 40 bytes) whatever the range: the (target, MAC) pairs heard, each once,
  // and the progress. The helper keeps one too, to write each pair once and
  // within the same bounds, so that an honest helper is never refused.
  struct RangeHeard {
    std::set<std::uint64_t> pairs;  // the target's index in address order << 48 | its MAC
    std::uint32_t asked = 0;
  };
  // Whether a line read well fits a range sweep (asked.range) and what it has
  // said so far: a done line, an address outside the range, progress that
  // does not grow or passes the range's size, a new MAC beyond
  // kMaxMacsPerTarget at its target or beyond kMaxRangeReplies in all are
  // refused. index: the target's index in address order (replies).
  static Judgement JudgeRange(const Arguments& asked, const Line& line, const RangeHeard& heard);
  // Adds what a line JudgeRange accepted says; true for a pair not heard before.
  static bool TakeRange(const Line& line, int index, RangeHeard& heard);

  // Ipv4Address's dotted quad as its Text() writes it: no leading zero.
  static std::optional<std::uint32_t> ParseAddress(std::string_view text);
  // A decimal number of at most six digits as the engine writes it: no sign,
  // no leading zero.
  static std::optional<long> ParseNumber(std::string_view text);

  // What every helper command line (this one, LinkListenProtocol's) must be
  // before any option is read: not empty (error then names usage), at most
  // maxArguments arguments, none longer than kMaxArgumentBytes.
  // The value after longOption (when given) may have up to longBytes.
  static bool WithinBounds(const std::vector<std::string>& args, std::size_t maxArguments, std::string_view usage,
                           std::string& error, std::string_view longOption = {}, std::size_t longBytes = 0);
  // No argument worth showing whole in an error is longer than an address or a name.
  static constexpr std::size_t kShownBytes = 40;
  static std::string AddressText(std::uint32_t address);
};
