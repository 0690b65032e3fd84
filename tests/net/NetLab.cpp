#include "NetLab.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <bit>
#include <fstream>
#include <sstream>

unsigned long long NetLab::SentPackets() {
  std::ifstream in("/proc/thread-self/net/dev");
  std::string line;
  unsigned long long total = 0;
  for (int skip = 0; skip < 2 && std::getline(in, line); ++skip) {
  }
  while (std::getline(in, line)) {
    std::istringstream f(line.substr(line.find(':') + 1));
    unsigned long long v[10]{};
    for (auto& x : v) f >> x;
    total += v[9];  // transmitted packets
  }
  return total;
}

std::map<std::string, std::set<std::string>> NetLab::Addresses() {
  std::map<std::string, std::set<std::string>> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (const ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !i->ifa_netmask) continue;
    char text[INET_ADDRSTRLEN]{};
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
    const std::uint32_t mask = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr);
    out[i->ifa_name].insert(std::string(text) + "/" + std::to_string(std::popcount(mask)));
  }
  ::freeifaddrs(list);
  return out;
}

double NetLab::MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Frames a device sends the computer for a second (or argv[6] seconds), every 20 ms: hostile ones
// that must never count as an answer for the silent address, and with
// "answer" also a well-formed reply for it, to the computer's address and MAC
// (which must: no frame tells a forged answer from a real one), so that the
// test cannot pass by hearing nothing at all.
const char* NetLab::ArpInjector() {
  return R"(
import socket, struct, sys, time
pc, silent, mine, computer = bytes.fromhex(sys.argv[1].replace(":", "")), sys.argv[2], sys.argv[3], sys.argv[4]
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
s.bind(("eth0", 0))
me = s.getsockname()[4]
forged = bytes.fromhex("026600000099")
def frame(op, sha, spa, tha=pc, tpa=computer):
    return (pc + me + b"\x08\x06" + struct.pack("!HHBBH", 1, 0x0800, 6, 4, op) + sha + socket.inet_aton(spa)
            + tha + socket.inet_aton(tpa))
hostile = [frame(2, forged, mine),                        # a reply for an address nobody asked
           frame(2, forged, silent)[:41],                 # a reply cut short
           frame(2, pc, silent),                          # a reply claiming to come from the computer itself
           frame(1, forged, silent, b"\0" * 6),           # a request, not a reply
           frame(2, forged, silent, tpa=mine),            # a reply to another machine's address
           frame(2, forged, silent, tha=forged),          # a reply to another machine's MAC
           frame(2, forged, silent, b"\0" * 6, silent)]   # a gratuitous reply
end = time.monotonic() + (float(sys.argv[6]) if len(sys.argv) > 6 else 1.0)
while time.monotonic() < end:
    for f in hostile + ([frame(2, forged, silent)] if sys.argv[5] == "answer" else []):
        s.send(f)
    time.sleep(0.02)
)";
}
