#pragma once

#include <linux/filter.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "base/UniqueFd.h"

// An AF_PACKET socket bound to one adapter, with a socket filter that keeps
// every frame it does not want out of its buffer: what the ARP engine's and
// the listener's sockets share. Opening needs CAP_NET_RAW; once open it needs
// nothing. Sending is safe from many threads at once; receiving belongs to
// one.
class PacketSocket {
 public:
  // etherType: ETH_P_ARP, ETH_P_ALL... in host order. nullopt with the errno
  // in error when the socket cannot be had (EPERM without CAP_NET_RAW,
  // ENODEV...). skipOutgoing: frames this computer sends are not read back
  // (where the kernel can; Receive says which are ours otherwise).
  static std::optional<PacketSocket> Open(int adapterIndex, std::uint16_t etherType,
                                          std::span<const sock_filter> filter, bool skipOutgoing, int& error);

  int Fd() const { return fd_.Get(); }
  // Sends frame, a whole Ethernet frame (its destination in its first six
  // bytes, its EtherType at 12), waiting out a full send buffer a few times;
  // 0, or the errno of the failed send.
  [[nodiscard]] int Send(std::span<const std::uint8_t> frame) const;

  struct Received {
    std::size_t size = 0;          // read into the buffer, cut to its size
    unsigned char packetType = 0;  // PACKET_HOST, PACKET_BROADCAST, PACKET_OUTGOING...
  };
  // The next frame waiting, without blocking; nothing when none waits (error
  // 0) or the errno of a failed read in error.
  [[nodiscard]] std::optional<Received> Receive(std::span<std::uint8_t> buffer, int& error) const;

 private:
  PacketSocket(UniqueFd fd, int adapterIndex) : fd_(std::move(fd)), adapterIndex_(adapterIndex) {}
  UniqueFd fd_;
  int adapterIndex_ = 0;
};
