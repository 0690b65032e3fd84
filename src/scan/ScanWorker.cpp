/*
 * Runs one worker: it copies its slot in, probes the target by ping or ARP, and writes the whole
 * record back only on an error or a find, then notifies the controller with the slot number every
 * time.
 */
#include "scan/ScanWorker.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "scan/ScanNotifier.h"
#include "scan/ScanProbe.h"
#include "scan/ScanSlot.h"

void ScanWorker::Run(ScanSlot* slot, Method method, ScanProbe& probe) {
  // The shared slot is touched by two whole-record copies only: one in, one out.
  ScanSlot mine;
  std::memcpy(&mine, slot, sizeof mine);
  // Forces a terminator, so the probe never reads past the 32-byte field.
  mine.SZTARGETIPV4[sizeof mine.SZTARGETIPV4 - 1] = '\0';

  ScanProbe::MacList macs;
  int error = 0;
  bool found = false;
  if (method == Method::Ping) {
    found = probe.Ping(mine.SZTARGETIPV4, macs, error);
  } else {
    // An ARP answer is a hardware address; "found" without one would be a lie.
    found = probe.Arp(mine.SZTARGETIPV4, macs, error) && !macs.empty();
    // MACs were heard, so any lookup error is dropped and the result reads kFound.
    if (found) error = 0;
  }
  if (error != 0) {
    mine.BYRESULT = found ? ScanSlot::kFoundNoLookup : ScanSlot::kNotProbed;
    std::snprintf(mine.SZMACADDRESS, sizeof mine.SZMACADDRESS, "%d", error);
    std::memcpy(slot, &mine, sizeof mine);
  } else if (found) {
    mine.BYRESULT = ScanSlot::kFound;
    // For example, 70 MACs heard: 64 are carried and 6 are counted as dropped, capped at 65535.
    const std::size_t carried = std::min<std::size_t>(macs.size(), ScanSlot::kMaxMacs);
    mine.BYMACCOUNT = static_cast<std::uint8_t>(carried);
    mine.WMACSDROPPED = static_cast<std::uint16_t>(
        std::min<std::size_t>(macs.size() - carried, std::numeric_limits<std::uint16_t>::max()));
    for (std::size_t i = 0; i < carried; ++i) {
      const std::span<char> field = mine.MacField(static_cast<int>(i));
      std::snprintf(field.data(), field.size(), "%s", macs[i].c_str());
    }
    std::memcpy(slot, &mine, sizeof mine);
  }
  // Unwritten on silence, the slot keeps the controller's zeroing, so it reads as kNoAnswer.
  ScanNotifier::Instance().Notify(ScanNotifier::kSweepAnswer, static_cast<long>(::gettid()), mine.DWINSTANCE);
}
