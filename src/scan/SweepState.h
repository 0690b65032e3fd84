#pragma once

#include <string>

// What the main window keeps for scanning: the range inputs as the user sees them.
struct SweepState {
  std::string SADAPTER_NAME;
  std::string SADAPTER_ADDRESS;
  // The chosen adapter's system name (eth0): where the link-layer engine asks.
  // SADAPTER_NAME is what the person sees, an alias when the system has one.
  std::string SADAPTER_INTERFACE;
  // The start address, dotted, as typed; or a range (a CIDR block, start-end,
  // a comma list of them: Ipv4RangeList), which DWADDRESSES then does not count.
  std::string SADDRESS_INPUT;
  long DWADDRESSES = 254;          // 1 to 254 from the entry control; derived values may be 0 or less
  unsigned char BYSCANMETHOD = 1;  // 1 "Ping", 2 "ARP", 3 "Find devices on any subnet"
  int LISTENMS = 5000;             // how long a discovery run (3) lasts at least
  // Frames a second for a sweep beyond one /24 run (FramePacer's bounds); a
  // sweep of one /24 run keeps its 10 ms pace.
  int RATE = 500;
  unsigned char BYFINDNEWDEVICES = 0;  // "Look for New Devices"
};
