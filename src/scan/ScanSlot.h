#pragma once

#include <cstdint>

// One target handed from the controller to a worker and the finding handed back.
// The layout is fixed (73 bytes, no padding): the controller and the worker copy
// it whole, never field by field across threads.
#pragma pack(push, 1)
struct ScanSlot {
  // What BYRESULT says. A probe that could not ask must never read as silence:
  // a worker that met a local failure (no ICMP socket, EMFILE, ENOBUFS...) says
  // so, with the errno as decimal text in SZMACADDRESS (no MAC is known then).
  static constexpr std::uint8_t kNoAnswer = 0;
  static constexpr std::uint8_t kFound = 1;
  static constexpr std::uint8_t kNotProbed = 2;      // the probe could not be made
  static constexpr std::uint8_t kFoundNoLookup = 3;  // answered the echo; the MAC lookup could not be made

  std::int32_t DWINSTANCE;      // the slot's own number, 1 to 254
  std::int32_t DWPARENTTHREAD;  // thread whose controller receives the notification
  char SZTARGETIPV4[32];        // dotted target, NUL-terminated
  std::uint8_t BYRESULT;        // one of the four values above
  char SZMACADDRESS[32];        // kFound: "00:1A:2B:3C:4D:5E" or empty; kNotProbed, kFoundNoLookup: the errno
};
#pragma pack(pop)

static_assert(sizeof(ScanSlot) == 73, "ScanSlot is a fixed 73-byte record");
