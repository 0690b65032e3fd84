#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/Ipv4Address.h"
#include "base/UniqueFd.h"
#include "link/ArpSocket.h"
#include "net/ArpEngine.h"
#include "net/RangeSweep.h"

// The engine of a process that holds CAP_NET_RAW: one packet socket on the
// adapter, shared by every question, and one thread that reads the replies
// and hands each to the questions waiting for its address. A reply no one
// waits for is dropped, so nothing from before a question is ever counted.
class PacketArpEngine : public ArpEngine {
 public:
  // nullptr with the errno in error when the socket (EPERM without
  // CAP_NET_RAW), the stop signal or the receive thread cannot be had.
  static std::unique_ptr<PacketArpEngine> Open(const LinkAdapter& adapter, int& error);
  // A range sweep on a packet socket of its own on adapter (ArpRangeSweep),
  // running once this returns; nullptr with the errno in error when the
  // socket (EPERM without CAP_NET_RAW) or its thread cannot be had.
  static std::unique_ptr<RangeSweep> SweepRange(const LinkAdapter& adapter, const RangeSweep::Plan& plan,
                                                RangeSweep::Events events, int& error);
  ~PacketArpEngine() override;
  PacketArpEngine(const PacketArpEngine&) = delete;
  PacketArpEngine& operator=(const PacketArpEngine&) = delete;

  Answer Ask(std::uint32_t target) override;
  std::string Finish() override;
  Kind kind() const override { return Kind::OwnSocket; }

 private:
  struct Waiter {
    std::vector<MacAddress> macs;
  };

  PacketArpEngine(ArpSocket socket, UniqueFd stop);
  void Receive();
  bool Heard(const Waiter& waiter);

  ArpSocket socket_;
  UniqueFd stop_;  // an eventfd: written once, the receive thread ends
  std::mutex mutex_;
  std::multimap<Ipv4Address, Waiter*> waiters_;  // guarded by mutex_
  int readError_ = 0;                            // guarded by mutex_; the first failed read
  // Guarded by mutex_: how often the adapter went down (or away) under the
  // socket, and the errno it said so with. A question being heard then was
  // not heard out: its answer may have been lost on the way.
  unsigned linkLosses_ = 0;
  int linkError_ = 0;
  std::thread receiver_;
};
