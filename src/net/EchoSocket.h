#pragma once

#include "base/Ipv4Address.h"
#include "base/UniqueFd.h"

// One ICMP echo on a socket of its own: an ICMP datagram socket where
// net.ipv4.ping_group_range lets the caller have one, else a raw socket when
// the process holds CAP_NET_RAW. Called by Pingcl on its worker's thread;
// blocks for at most the timeout; owns nothing beyond the call.
class EchoSocket {
 public:
  static constexpr int kTimeToLive = 32;

  // The round trip in milliseconds (at least 1) when the target itself
  // answered; 0 for no socket, a send that failed, an ICMP error or silence.
  // error (when given) receives the errno of a local failure that kept the
  // echo from being sent (no ICMP socket, EMFILE; ENETUNREACH, ENETDOWN or
  // EADDRNOTAVAIL when no adapter could carry it: the link down, the address
  // gone), else 0.
  static long Exchange(Ipv4Address target, long timeoutMilliseconds, int* error = nullptr);

  // 0 when an ICMP socket (datagram or raw) can be opened and configured now,
  // else the errno of the refusal: EACCES or EPERM when the process may not
  // ping at all, EMFILE and the like when it is out of resources. Sends nothing.
  static int Availability();

  // A non-blocking ICMP socket as Exchange opens it, for a range sweep's
  // many echoes, without IP_RECVERR: a raw socket with it turns any ICMP
  // error about any earlier echo into a failure of the next send, and the
  // sweep waits for answers only. raw: a raw socket (it reads IP headers
  // and the echo's identifier is the caller's), else a datagram one (the
  // kernel's identifier). Invalid, with the errno in error, when none can be
  // had.
  static UniqueFd OpenForRange(bool& raw, int& error);
};
