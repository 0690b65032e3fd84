#include "scan/NetworkScanProbe.h"

#include <cstring>

#include "net/EchoSocket.h"
#include "net/NeighbourResolver.h"
#include "net/Pingcl.h"
#include "net/kwIPcl.h"

bool NetworkScanProbe::Ping(const char* target, char (&mac)[kMacSize], int& error) {
  Pingcl ping;
  const bool answered = ping.Ping(target) != 0;
  error = ping.LastError();
  if (!answered) return false;
  // Beyond a router there is no neighbour entry: answered, with an empty MAC.
  const std::string text = ping.GetMACAddress(target, 1);
  error = ping.LastError();
  std::strncpy(mac, text.c_str(), kMacSize - 1);
  mac[kMacSize - 1] = '\0';
  return true;
}

bool NetworkScanProbe::Arp(const char* target, char (&mac)[kMacSize], int& error) {
  kwIPcl ip;
  const bool found = ip.HasMACAddress(target, mac, kMacSize, 1) == 1;
  error = found ? 0 : ip.LastError();
  return found;
}

int NetworkScanProbe::PingAvailability() { return EchoSocket::Availability(); }

void NetworkScanProbe::Abandon(bool abandon) { NeighbourResolver::AbandonWaits(abandon); }
