#include "link/LinkListenSocket.h"

#include <linux/filter.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>

#include <array>

namespace {

constexpr std::uint16_t kEtherLldp = 0x88CC;
constexpr std::uint8_t kNextHeaderIcmpv6 = 58;
constexpr std::uint8_t kProtocolUdp = 17;
constexpr std::uint16_t kDhcpServerPort = 67;

// ARP and LLDP whole; IPv6 whose first next header is ICMPv6; IPv4 UDP to
// port 67 in an unfragmented datagram (or its first fragment), the UDP header
// found past the IPv4 header's own length. Everything else is dropped.
constexpr std::array<sock_filter, 16> kListened{{
    /* 0 */ {BPF_LD | BPF_H | BPF_ABS, 0, 0, 12},
    /* 1 */ {BPF_JMP | BPF_JEQ | BPF_K, 12, 0, ETH_P_ARP},
    /* 2 */ {BPF_JMP | BPF_JEQ | BPF_K, 11, 0, kEtherLldp},
    /* 3 */ {BPF_JMP | BPF_JEQ | BPF_K, 0, 2, ETH_P_IPV6},
    /* 4 */ {BPF_LD | BPF_B | BPF_ABS, 0, 0, 20},
    /* 5 */ {BPF_JMP | BPF_JEQ | BPF_K, 8, 9, kNextHeaderIcmpv6},
    /* 6 */ {BPF_JMP | BPF_JEQ | BPF_K, 0, 8, ETH_P_IP},
    /* 7 */ {BPF_LD | BPF_B | BPF_ABS, 0, 0, 23},
    /* 8 */ {BPF_JMP | BPF_JEQ | BPF_K, 0, 6, kProtocolUdp},
    /* 9 */ {BPF_LD | BPF_H | BPF_ABS, 0, 0, 20},
    /* 10 */ {BPF_JMP | BPF_JSET | BPF_K, 4, 0, 0x1FFF},
    /* 11 */ {BPF_LDX | BPF_B | BPF_MSH, 0, 0, 14},
    /* 12 */ {BPF_LD | BPF_H | BPF_IND, 0, 0, 16},
    /* 13 */ {BPF_JMP | BPF_JEQ | BPF_K, 0, 1, kDhcpServerPort},
    /* 14 */ {BPF_RET | BPF_K, 0, 0, 0xFFFF},
    /* 15 */ {BPF_RET | BPF_K, 0, 0, 0},
}};

// Our own frames come back on an ETH_P_ALL socket where the kernel cannot
// leave them out; this many are skipped in one Receive at most.
constexpr int kMaxSkipped = 64;

}  // namespace

std::optional<LinkListenSocket> LinkListenSocket::Open(const LinkAdapter& adapter, int& error) {
  auto socket = PacketSocket::Open(adapter.index, ETH_P_ALL, kListened, true, error);
  if (!socket) return std::nullopt;
  return LinkListenSocket(std::move(*socket), adapter);
}

int LinkListenSocket::Send(std::span<const std::uint8_t> frame) const { return socket_.Send(frame); }

std::optional<std::size_t> LinkListenSocket::Receive(std::span<std::uint8_t> buffer, int& error) const {
  for (int skipped = 0; skipped < kMaxSkipped; ++skipped) {
    const auto got = socket_.Receive(buffer, error);
    if (!got) return std::nullopt;
    if (got->packetType == PACKET_OUTGOING) continue;
    return got->size;
  }
  return std::nullopt;
}
