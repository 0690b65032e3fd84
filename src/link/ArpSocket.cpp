#include "link/ArpSocket.h"

#include <linux/filter.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>

#include <array>

namespace {
// EtherType ARP at 12 and opcode "reply" at 20, else the frame is not queued.
constexpr std::array<sock_filter, 6> kRepliesOnly{{
    {BPF_LD | BPF_H | BPF_ABS, 0, 0, 12},
    {BPF_JMP | BPF_JEQ | BPF_K, 0, 3, ETH_P_ARP},
    {BPF_LD | BPF_H | BPF_ABS, 0, 0, 20},
    {BPF_JMP | BPF_JEQ | BPF_K, 0, 1, 2},
    {BPF_RET | BPF_K, 0, 0, 0xFFFF},
    {BPF_RET | BPF_K, 0, 0, 0},
}};

}  // namespace

std::optional<ArpSocket> ArpSocket::Open(const LinkAdapter& adapter, int& error) {
  auto socket = PacketSocket::Open(adapter.index, ETH_P_ARP, kRepliesOnly, false, error);
  if (!socket) return std::nullopt;
  return ArpSocket(std::move(*socket), adapter);
}

int ArpSocket::Ask(Ipv4Address target) const {
  std::array<std::uint8_t, ArpFrame::kFrameSize> frame{};
  const std::size_t size = ArpFrame::BuildRequest(frame, adapter_.mac, adapter_.SenderFor(target), target);
  return socket_.Send(std::span<const std::uint8_t>(frame.data(), size));
}

std::optional<ArpFrame::Reply> ArpSocket::Receive(int& error) const {
  std::array<std::uint8_t, 128> frame{};
  const auto got = socket_.Receive(frame, error);
  if (!got) return std::nullopt;
  // A reply to another machine's question (seen when a switch floods it) is
  // no answer to ours.
  if (got->packetType != PACKET_HOST && got->packetType != PACKET_BROADCAST) return std::nullopt;
  return ArpFrame::ParseReply(std::span<const std::uint8_t>(frame.data(), got->size), adapter_);
}
