#pragma once

#include <cstdint>
#include <optional>

#include "base/Ipv4Address.h"
#include "link/ArpFrame.h"
#include "link/LinkAdapter.h"
#include "link/PacketSocket.h"

// One AF_PACKET socket bound to one adapter that sees ARP replies only: a
// socket filter keeps every other frame out of our buffer. Opening it needs
// CAP_NET_RAW. Sending is safe from many threads at once; receiving belongs to
// one thread.
class ArpSocket {
 public:
  // nullopt with the errno in error when the socket cannot be had (EPERM
  // without CAP_NET_RAW, ENODEV...).
  static std::optional<ArpSocket> Open(const LinkAdapter& adapter, int& error);

  int Fd() const { return socket_.Fd(); }
  const LinkAdapter& Adapter() const { return adapter_; }
  // One broadcast request for target, sender chosen by the adapter's
  // networks; 0, or the errno of the failed send.
  int Ask(Ipv4Address target) const;
  // target in host order. To be removed once the helper asks with an Ipv4Address.
  // The next reply waiting on the socket, without blocking; nothing when none
  // waits or the frame read was not a reply (error then 0), or the errno of a
  // failed read in error.
  std::optional<ArpFrame::Reply> Receive(int& error) const;

 private:
  ArpSocket(PacketSocket socket, LinkAdapter adapter) : socket_(std::move(socket)), adapter_(std::move(adapter)) {}
  PacketSocket socket_;
  LinkAdapter adapter_;
};
