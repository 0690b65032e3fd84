#pragma once

#include <cstdint>
#include <span>

// One target handed from the controller to a worker and the finding handed back.
// The layout is fixed (1210 bytes, no padding): the controller and the worker
// copy it whole, never field by field across threads.
#pragma pack(push, 1)
struct ScanSlot {
  // What BYRESULT says. A probe that could not ask must never read as silence:
  // a worker that met a local failure (no ICMP socket, EMFILE, ENOBUFS...) says
  // so, with the errno as decimal text in SZMACADDRESS (no MAC is known then).
  static constexpr std::uint8_t kNoAnswer = 0;
  static constexpr std::uint8_t kFound = 1;
  static constexpr std::uint8_t kNotProbed = 2;      // the probe could not be made
  static constexpr std::uint8_t kFoundNoLookup = 3;  // answered the echo; the MAC lookup could not be made

  // Every device that answers at the target is carried, up to kMaxMacs of them
  // in the order the probe heard them: ten cameras on one factory address are
  // ten rows. Beyond that the rest are counted in WMACSDROPPED, not carried.
  static constexpr int kMaxMacs = 64;
  static constexpr int kMoreMacSize = 18;  // "00:1A:2B:3C:4D:5E" and its NUL

  std::int32_t DWINSTANCE;      // the slot's own number, 1 to 254
  std::int32_t DWPARENTTHREAD;  // thread whose controller receives the notification
  char SZTARGETIPV4[32];        // dotted target, NUL-terminated
  std::uint8_t BYRESULT;        // one of the four values above
  char SZMACADDRESS[32];        // kFound: the first MAC or empty; kNotProbed, kFoundNoLookup: the errno
  std::uint8_t BYMACCOUNT;      // kFound: MACs carried, SZMACADDRESS and then SZMOREMACS (0 to kMaxMacs)
  std::uint16_t WMACSDROPPED;   // kFound: MACs heard beyond kMaxMacs
  char SZMOREMACS[kMaxMacs - 1][kMoreMacSize];  // the second MAC onwards, NUL-terminated

  // The field of the i-th MAC carried (0 to kMaxMacs - 1), with its size.
  std::span<char> MacField(int i) {
    return i == 0 ? std::span<char>(SZMACADDRESS) : std::span<char>(SZMOREMACS[i - 1]);
  }
};
#pragma pack(pop)

static_assert(sizeof(ScanSlot) == 1210, "ScanSlot is a fixed 1210-byte record");
