#include "scan/ScanWorker.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "scan/ScanNotifier.h"
#include "scan/ScanProbe.h"
#include "scan/ScanSlot.h"

void ScanWorker::Run(ScanSlot* slot, Method method, ScanProbe& probe) {
  // The shared slot is touched by two whole-record copies only: one in, one out.
  ScanSlot mine;
  std::memcpy(&mine, slot, sizeof mine);
  mine.SZTARGETIPV4[sizeof mine.SZTARGETIPV4 - 1] = '\0';

  ScanProbe::MacList macs;
  int error = 0;
  bool found = false;
  if (method == Method::Ping) {
    found = probe.Ping(mine.SZTARGETIPV4, macs, error);
  } else {
    // An ARP answer is a hardware address; "found" without one would be a lie.
    found = probe.Arp(mine.SZTARGETIPV4, macs, error) && !macs.empty();
    if (found) error = 0;
  }
  char mac[sizeof mine.SZMACADDRESS] = {};
  if (!macs.empty()) std::snprintf(mac, sizeof mac, "%s", macs.front().c_str());
  if (error != 0) {
    mine.BYRESULT = found ? ScanSlot::kFoundNoLookup : ScanSlot::kNotProbed;
    std::snprintf(mine.SZMACADDRESS, sizeof mine.SZMACADDRESS, "%d", error);
    std::memcpy(slot, &mine, sizeof mine);
  } else if (found) {
    mine.BYRESULT = ScanSlot::kFound;
    std::memcpy(mine.SZMACADDRESS, mac, sizeof mine.SZMACADDRESS);
    mine.SZMACADDRESS[sizeof mine.SZMACADDRESS - 1] = '\0';
    std::memcpy(slot, &mine, sizeof mine);
  }
  ScanNotifier::Instance().Notify(ScanNotifier::kSweepAnswer, static_cast<long>(::gettid()), mine.DWINSTANCE);
}
