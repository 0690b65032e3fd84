#pragma once

struct ScanSlot;
class ScanProbe;

// The body of one worker thread: copies its slot, probes the target, writes
// the slot back when the target was found or could not be probed (see
// ScanSlot::BYRESULT), and notifies the controller with code 1302 and the slot
// number in every case.
class ScanWorker {
 public:
  enum class Method { Ping = 1, Arp = 2 };
  static void Run(ScanSlot* slot, Method method, ScanProbe& probe);
};
