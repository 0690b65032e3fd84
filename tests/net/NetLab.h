#pragma once

#include <chrono>
#include <map>
#include <set>
#include <string>

#include "support/LabTest.h"

// Base of the net lab tests: a lab of the suite's own, and what the tests
// measure on its computer.
class NetLab : public LabTest {
 protected:
  // Packets sent by the computer so far, over all its interfaces.
  static unsigned long long SentPackets();
  // The computer's IPv4 addresses as "address/prefix", per interface name.
  static std::map<std::string, std::set<std::string>> Addresses();
  static double MillisecondsSince(std::chrono::steady_clock::time_point start);
  // A Python script a lab device runs (python3 -c SCRIPT COMPUTER_MAC SILENT
  // DEVICE_IP COMPUTER_IP hostile|answer [SECONDS]): hostile ARP frames for
  // the silent address every 20 ms, and with "answer" a well-formed reply
  // for it from 02:66:00:00:00:99 too.
  static const char* ArpInjector();
};
