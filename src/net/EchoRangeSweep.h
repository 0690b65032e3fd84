#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/Ipv4Address.h"
#include "base/MacAddress.h"
#include "base/UniqueFd.h"
#include "link/LinkAdapter.h"
#include "net/RangeSweep.h"

// A range swept by ping through one ICMP socket (a datagram socket where
// net.ipv4.ping_group_range allows it, else raw when the process may): every
// target asked once, in the shuffled order, the echo's sequence naming its
// place in that order, and heard until kHearingMs after the last echo. Each
// answer's MAC is the kernel's neighbour entry for it (none beyond a router).
// One thread sends and reads, as ArpRangeSweep does.
//
// Politeness: an echo to an address on the adapter's own network without a
// neighbour entry makes the kernel broadcast ARP requests for it, up to
// mcast_solicit + app_solicit of them (3 by default), one per retrans_time
// (a second). So such an echo is charged 1 + those requests against the rate
// when it leaves: with the requests following it a second apart, the echoes
// and requests of any one second then stay within the rate (at the default
// 500 frames a second, 125 echoes a second on the own network; an echo beyond
// a router costs one frame). And each such echo holds an incomplete entry of
// the neighbour table until the kernel resolves or gives it up; the table
// refuses new ones beyond gc_thresh3 (1024 by default) with ENOBUFS, so at
// most half of gc_thresh3 echoes are left unresolved at any time, and a
// refusal that lasts is the sweep's reported problem.
class EchoRangeSweep : public RangeSweep {
 public:
  static constexpr int kHearingMs = 1000;  // the ping timeout

  // plan.adapter names the adapter whose networks count as its own (empty:
  // every adapter's). nullptr with the reason in why when no ICMP socket (or
  // netlink socket for the MACs) can be had, or the thread cannot start.
  static std::unique_ptr<EchoRangeSweep> Start(const Plan& plan, Events events, std::string& why);
  ~EchoRangeSweep() override;
  EchoRangeSweep(const EchoRangeSweep&) = delete;
  EchoRangeSweep& operator=(const EchoRangeSweep&) = delete;

  void Stop() override;

  // The place in order of the target whose echo reply packet is: the packet
  // as the socket delivered it (with its IP header when withIpHeader, a raw
  // socket's), source the sender the socket named (network order; a raw
  // socket's is read from the header). Only a whole echo reply with our
  // payload counts, whose sequence names one of the first asked targets of
  // order and whose source is that very target, and (checkId, a raw socket)
  // whose identifier is id. Pure.
  static std::optional<std::uint32_t> MatchReply(std::span<const std::uint8_t> packet, bool withIpHeader,
                                                 std::uint32_t source, std::span<const Ipv4Address> order,
                                                 std::size_t asked, std::uint16_t id, bool checkId);

  // The neighbour settings of one adapter that the pace follows.
  struct NeighbourSettings {
    long solicitations = 3;  // mcast_solicit + app_solicit
    std::chrono::milliseconds retransmit{1000};
    long tableLimit = 1024;  // gc_thresh3
  };
  // Frames one echo costs: itself, plus the ARP requests when onLink.
  static int FramesPerEcho(bool onLink, const NeighbourSettings& settings);

 private:
  EchoRangeSweep(const Plan& plan, Events events);
  void Run();
  // The adapter of links_ whose network holds target (not its own addresses).
  const LinkAdapter* OnLink(Ipv4Address target) const;
  std::optional<MacAddress> NeighbourMac(Ipv4Address target, int interfaceIndex);
  // The adapter the sweep is on is down, has no link or lost its addresses.
  bool AdapterGone() const;

  Plan plan_;
  Events events_;
  std::vector<LinkAdapter> links_;
  NeighbourSettings settings_;
  UniqueFd socket_;
  bool raw_ = false;
  std::uint16_t id_ = 0;
  UniqueFd netlink_;
  std::uint32_t netlinkSequence_ = 0;
  UniqueFd stop_;
  std::thread thread_;
};
