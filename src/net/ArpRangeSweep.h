#pragma once

#include <memory>
#include <thread>
#include <vector>

#include "base/Ipv4Address.h"
#include "base/UniqueFd.h"
#include "link/ArpSocket.h"
#include "net/RangeSweep.h"

// A range sweep by ARP on a packet socket of the process's own (it holds
// CAP_NET_RAW): PacketArpEngine::SweepRange starts it. One thread both sends
// and reads, waiting in ppoll for whichever comes first, the next frame's
// time or a reply: the answers' bookkeeping then needs no lock, and replies
// are read between sends, so a fast sweep never lets the socket's buffer
// overflow behind a sender that sleeps.
class ArpRangeSweep : public RangeSweep {
 public:
  // nullptr with the errno in error when the stop signal or the thread
  // cannot be had.
  static std::unique_ptr<ArpRangeSweep> Start(ArpSocket socket, const Plan& plan, Events events, int& error);
  ~ArpRangeSweep() override;
  ArpRangeSweep(const ArpRangeSweep&) = delete;
  ArpRangeSweep& operator=(const ArpRangeSweep&) = delete;

  void Stop() override;

 private:
  ArpRangeSweep(ArpSocket socket, const Plan& plan, Events events, UniqueFd stop);
  void Run();

  ArpSocket socket_;
  Plan plan_;
  Events events_;
  UniqueFd stop_;  // an eventfd: once written, the sweep ends
  std::thread thread_;
};
