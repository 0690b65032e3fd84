#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "link/LinkAdapter.h"
#include "link/PacketSocket.h"

// One AF_PACKET socket bound to one adapter that sees what a listener on the
// link wants and nothing else: ARP, ICMPv6, DHCP client messages (IPv4 UDP to
// port 67) and LLDP. A socket filter drops every other frame in the kernel,
// and frames the computer itself sends are never read back. Opening it needs
// CAP_NET_RAW; once open it needs nothing. One thread.
class LinkListenSocket {
 public:
  // The longest frame read whole; a longer one is read cut to this.
  static constexpr std::size_t kMaxFrame = 2048;

  // nullopt with the errno in error when the socket cannot be had (EPERM
  // without CAP_NET_RAW, ENODEV...).
  static std::optional<LinkListenSocket> Open(const LinkAdapter& adapter, int& error);

  int Fd() const { return socket_.Fd(); }
  const LinkAdapter& Adapter() const { return adapter_; }
  // Sends frame, a whole Ethernet frame (its destination in its first six
  // bytes); 0, or the errno of the failed send.
  [[nodiscard]] int Send(std::span<const std::uint8_t> frame) const;
  // The size of the next frame waiting, read into buffer (cut to its size),
  // without blocking; nothing when none waits (error 0) or the errno of a
  // failed read in error.
  [[nodiscard]] std::optional<std::size_t> Receive(std::span<std::uint8_t> buffer, int& error) const;

 private:
  LinkListenSocket(PacketSocket socket, LinkAdapter adapter)
      : socket_(std::move(socket)), adapter_(std::move(adapter)) {}
  PacketSocket socket_;
  LinkAdapter adapter_;
};
