#include "net/ArpEngine.h"

#include <cerrno>
#include <optional>
#include <system_error>

#include "link/ArpSocket.h"
#include "link/LinkAdapter.h"
#include "net/HelperArpEngine.h"
#include "net/PacketArpEngine.h"

namespace {
std::string SocketReason(const std::string& adapter, int error) {
  if (error == EPERM || error == EACCES) return "no CAP_NET_RAW";
  return "no packet socket on " + adapter + ": " + std::system_category().message(error);
}

// Why the helper cannot stand in; its check already says what would let it.
std::string HelperReason(const std::string& path, const std::string& why) {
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
  why = SocketReason(adapter->name, socketError);
  const std::string path = HelperArpEngine::Locate();
  std::string helperWhy;
  if (!path.empty() && HelperArpEngine::Usable(path, adapter->name, helperWhy)) {
    if (auto helper = HelperArpEngine::Start(path, plan, helperWhy)) return helper;
    why += "; the ARP helper " + path + " did not start: " + helperWhy;
    return nullptr;
  }
  why += "; " + HelperReason(path, helperWhy);
  return nullptr;
}

std::string ArpEngine::Describe(const std::string& adapter) {
  std::string error;
  const std::optional<LinkAdapter> link = LinkAdapter::Find(adapter, error);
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
