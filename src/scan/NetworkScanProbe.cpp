#include "scan/NetworkScanProbe.h"

#include "net/EchoSocket.h"
#include "net/NeighbourResolver.h"
#include "net/Pingcl.h"
#include "net/kwIPcl.h"

bool NetworkScanProbe::Ping(const char* target, MacList& macs, int& error) {
  Pingcl ping;
  const bool answered = ping.Ping(target) != 0;
  error = ping.LastError();
  if (!answered) return false;
  // Beyond a router there is no neighbour entry: answered, with no MAC.
  const std::string text = ping.GetMACAddress(target, 1);
  error = ping.LastError();
  if (!text.empty()) macs.push_back(text);
  return true;
}

bool NetworkScanProbe::Arp(const char* target, MacList& macs, int& error) {
  kwIPcl ip;
  const std::string text = ip.GetMACAddress(target, 1);
  error = text.empty() ? ip.LastError() : 0;
  if (!text.empty()) macs.push_back(text);
  return !text.empty();
}

int NetworkScanProbe::PingAvailability() { return EchoSocket::Availability(); }

void NetworkScanProbe::Abandon(bool abandon) { NeighbourResolver::AbandonWaits(abandon); }
