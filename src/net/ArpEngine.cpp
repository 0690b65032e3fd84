/*
 * Chooses how ARP questions are put on one adapter and builds the one-line reasons shown when no
 * way works. Open and SweepRange both find the adapter first. They then try a packet socket of the
 * process's own, and after that the capability helper, once it is located and passes Usable.
 * Describe walks the same order to name what a sweep would use.
 */
#include "net/ArpEngine.h"

#include <cerrno>
#include <optional>
#include <system_error>

#include "link/ArpHelperProtocol.h"
#include "link/ArpSocket.h"
#include "link/LinkAdapter.h"
#include "net/HelperArpEngine.h"
#include "net/PacketArpEngine.h"

namespace {
std::string SocketReason(const std::string& adapter, int error) {
  // EPERM and EACCES mean the raw-socket capability is missing, so that is named instead of the
  // errno's text.
  if (error == EPERM || error == EACCES) return "no CAP_NET_RAW";
  return "no packet socket on " + adapter + ": " + std::system_category().message(error);
}

// A range as a person can read it in one line.
std::string RangeText(const Ipv4RangeList& targets) {
  // A longer text, such as a list of many runs, becomes a count, for example "these 300
  // addresses", so the reason stays on one line.
  constexpr std::size_t kLongest = 64;
  std::string text = targets.Text();
  if (text.size() <= kLongest) return text;
  return "these " + std::to_string(targets.Count()) + " addresses";
}

// Why the helper cannot stand in; its check already says what would let it.
std::string HelperReason(const std::string& path, const std::string& why) {
  // An empty path means Locate found no helper; otherwise Usable's own reason is passed on as it
  // stands.
  if (path.empty()) return "the ARP helper vantrel-arp-helper is not installed; install it, or run ./run.sh as root";
  return why;
}
}  // namespace

std::unique_ptr<ArpEngine> ArpEngine::Open(const Plan& plan, std::string& why) {
  why.clear();
  std::string error;
  const std::optional<LinkAdapter> adapter = LinkAdapter::Find(plan.adapter, error);
  if (!adapter) {
    why = error;
    return nullptr;
  }
  int socketError = 0;
  if (auto own = PacketArpEngine::Open(*adapter, socketError)) return own;
  // why keeps the socket's reason even when a helper engine is returned below.
  why = SocketReason(adapter->name, socketError);
  const std::string path = HelperArpEngine::Locate();
  std::string helperWhy;
  // A helper that passes Usable but fails to start ends the attempt here, and its reason is
  // appended after the socket's.
  if (!path.empty() && HelperArpEngine::Usable(path, adapter->name, helperWhy)) {
    if (auto helper = HelperArpEngine::Start(path, plan, helperWhy)) return helper;
    why += "; the ARP helper " + path + " did not start: " + helperWhy;
    return nullptr;
  }
  why += "; " + HelperReason(path, helperWhy);
  return nullptr;
}

std::unique_ptr<RangeSweep> ArpEngine::SweepRange(const RangeSweep::Plan& plan, RangeSweep::Events events,
                                                  std::string& why) {
  why.clear();
  // Checked before any engine is chosen: the process's own socket would ask
  // on the cable what the helper refuses.
  if (const std::string off = ArpHelperProtocol::OffLink(plan.targets); !off.empty()) {
    why = "An ARP sweep asks on the cable, and no device there has " + off +
          " (this network, loopback or multicast): sweep the devices' own range.";
    return nullptr;
  }
  std::string error;
  const std::optional<LinkAdapter> adapter = LinkAdapter::Find(plan.adapter, error);
  if (!adapter) {
    why = error;
    return nullptr;
  }
  int socketError = 0;
  if (auto own = PacketArpEngine::SweepRange(*adapter, plan, events, socketError)) return own;
  // Unlike Open, only a refusal for want of capability leads on to the helper; any other socket
  // error ends the sweep here.
  if (socketError != EPERM && socketError != EACCES) {
    why = "The ARP sweep could not start: " + SocketReason(adapter->name, socketError) + ".";
    return nullptr;
  }
  const std::string path = HelperArpEngine::Locate();
  std::string helperWhy;
  if (!path.empty() && HelperArpEngine::Usable(path, adapter->name, helperWhy)) {
    if (auto helper = HelperArpEngine::SweepRange(path, plan, std::move(events), helperWhy)) return helper;
    why = "The ARP helper " + path + " did not start: " + helperWhy + ".";
    return nullptr;
  }
  // With a helper located, the way out names the setcap command for its path; without one, it says
  // to install it. Running as root is offered in both cases.
  std::string how = "run Vantrel as root";
  if (!path.empty()) {
    how = "give the ARP helper its capability (sudo setcap cap_net_raw+ep " + path +
          "; ./run.sh as root does it), or " + how;
  } else {
    how = "install the ARP helper vantrel-arp-helper with its capability, or " + how;
  }
  why =
      "Without the ARP helper, only one run of up to 254 addresses inside one /24 can be swept (the kernel asks "
      "one address at a time); to sweep " +
      RangeText(plan.targets) + ", " + how + ".";
  return nullptr;
}

std::string ArpEngine::Describe(const std::string& adapter) {
  std::string error;
  const std::optional<LinkAdapter> link = LinkAdapter::Find(adapter, error);
  // With no adapter name given, the text says none was chosen instead of repeating Find's error.
  if (!link) return "ARP: the kernel's neighbour table (" + (adapter.empty() ? "no adapter chosen" : error) + ")";
  int socketError = 0;
  if (ArpSocket::Open(*link, socketError)) {
    return "ARP: packet socket on " + link->name + " (this process holds CAP_NET_RAW)";
  }
  const std::string path = HelperArpEngine::Locate();
  std::string helperWhy;
  if (!path.empty() && HelperArpEngine::Usable(path, link->name, helperWhy)) {
    return "ARP: capability helper " + path + " on " + link->name;
  }
  return "ARP: the kernel's neighbour table (" + SocketReason(link->name, socketError) + "; " +
         HelperReason(path, helperWhy) + ")";
}
