/*
 * Reads the system's interface list with getifaddrs into LinkAdapter values and answers questions
 * about addresses from them. Read makes three passes over the same list. The link entries first
 * create one adapter for each Ethernet interface, then the IPv4 entries add networks to the
 * adapter with the same name, and then the first IPv6 link-local address is attached. Find, All
 * and OwnAddresses each call Read again, so every answer reflects the system at the moment of the
 * call. SenderFor, Holds and Owns look only at one adapter's networks.
 */
#include "link/LinkAdapter.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <bit>
#include <memory>
#include <span>

namespace {
// Lets the unique_ptr in Read call freeifaddrs on every return path.
struct IfaddrsDeleter {
  void operator()(ifaddrs* list) const { freeifaddrs(list); }
};

// An address entry may carry a label ("eth0:1"); the adapter is the part
// before the colon, which an interface name cannot hold.
std::string AdapterOf(const char* entryName) {
  std::string name(entryName);
  const auto colon = name.find(':');
  if (colon != std::string::npos) name.resize(colon);
  return name;
}

int PrefixOf(const sockaddr* mask) {
  // A missing or non-IPv4 mask counts as /32, which SenderFor then passes over.
  if (mask == nullptr || mask->sa_family != AF_INET) return 32;
  const Ipv4Address bits = Ipv4Address::FromInAddr(reinterpret_cast<const sockaddr_in*>(mask)->sin_addr);
  // A mask with holes counts up to its first hole.
  return std::countl_one(bits.HostOrder());
}

std::vector<LinkAdapter> Read() {
  std::vector<LinkAdapter> adapters;
  ifaddrs* raw = nullptr;
  // On failure there are no adapters at all, and Find then falls back on Exists for its reason.
  if (getifaddrs(&raw) != 0) return adapters;
  const std::unique_ptr<ifaddrs, IfaddrsDeleter> list(raw);
  // The link entries come first; the address entries then join their adapter.
  for (const ifaddrs* e = raw; e != nullptr; e = e->ifa_next) {
    // Only AF_PACKET entries create adapters; an interface without one never appears, and the
    // later passes have nothing to attach to it.
    if (e->ifa_addr == nullptr || e->ifa_addr->sa_family != AF_PACKET || e->ifa_name == nullptr) continue;
    const auto* link = reinterpret_cast<const sockaddr_ll*>(e->ifa_addr);
    // Ethernet with a 6-byte address, so reading MacAddress::kSize bytes of sll_addr is exact.
    if (link->sll_hatype != ARPHRD_ETHER || link->sll_halen != 6) continue;
    LinkAdapter a;
    a.name = e->ifa_name;
    a.index = link->sll_ifindex;
    a.mac = MacAddress(std::span<const std::uint8_t, MacAddress::kSize>(link->sll_addr, MacAddress::kSize));
    a.up = (e->ifa_flags & IFF_UP) != 0;
    a.carrier = a.up && (e->ifa_flags & IFF_RUNNING) != 0;
    adapters.push_back(std::move(a));
  }
  // Must run after the first pass, because it looks up the adapters created there; addresses of
  // non-Ethernet interfaces are dropped.
  for (const ifaddrs* e = raw; e != nullptr; e = e->ifa_next) {
    if (e->ifa_addr == nullptr || e->ifa_addr->sa_family != AF_INET || e->ifa_name == nullptr) continue;
    const std::string name = AdapterOf(e->ifa_name);
    const auto it =
        std::find_if(adapters.begin(), adapters.end(), [&](const LinkAdapter& a) { return a.name == name; });
    if (it == adapters.end()) continue;
    LinkAdapter::Network n;
    n.address = Ipv4Address::FromInAddr(reinterpret_cast<const sockaddr_in*>(e->ifa_addr)->sin_addr);
    n.prefix = PrefixOf(e->ifa_netmask);
    it->networks.push_back(n);
  }
  for (const ifaddrs* e = raw; e != nullptr; e = e->ifa_next) {
    if (e->ifa_addr == nullptr || e->ifa_addr->sa_family != AF_INET6 || e->ifa_name == nullptr) continue;
    const Ipv6Address address = Ipv6Address::FromIn6Addr(reinterpret_cast<const sockaddr_in6*>(e->ifa_addr)->sin6_addr);
    if (!address.IsLinkLocal()) continue;
    const std::string name = AdapterOf(e->ifa_name);
    const auto it =
        std::find_if(adapters.begin(), adapters.end(), [&](const LinkAdapter& a) { return a.name == name; });
    // Only the first link-local address listed for an adapter is kept.
    if (it != adapters.end() && !it->linkLocal) it->linkLocal = address;
  }
  return adapters;
}

// Whether any Ethernet-less interface of that name exists, for a clearer reason.
bool Exists(const std::string& name) { return if_nametoindex(name.c_str()) != 0; }
}  // namespace

std::optional<LinkAdapter> LinkAdapter::Find(const std::string& name, std::string& error) {
  // Checked before the list is read, so a malformed name never reaches the system.
  if (!ValidName(name)) {
    error = "\"" + name + "\" is not an interface name";
    return std::nullopt;
  }
  for (LinkAdapter& a : Read()) {
    if (a.name == name) return std::move(a);
  }
  // if_nametoindex tells a name that exists without Ethernet apart from one that does not exist at
  // all.
  error = Exists(name) ? name + " is not an Ethernet adapter" : "there is no adapter called " + name;
  return std::nullopt;
}

std::vector<LinkAdapter> LinkAdapter::All() {
  std::vector<LinkAdapter> adapters = Read();
  std::sort(adapters.begin(), adapters.end(),
            [](const LinkAdapter& a, const LinkAdapter& b) { return a.name < b.name; });
  return adapters;
}

std::vector<Ipv4Address> LinkAdapter::OwnAddresses() {
  std::vector<Ipv4Address> own;
  for (const LinkAdapter& adapter : Read()) {
    // Adapters that are down count too, since nothing here filters on up.
    for (const Network& n : adapter.networks) own.push_back(n.address);
  }
  std::sort(own.begin(), own.end());
  return own;
}

bool LinkAdapter::ValidName(const std::string& name) {
  // IFNAMSIZ includes the terminating nul, so at most 15 bytes.
  if (name.empty() || name.size() >= IFNAMSIZ) return false;
  if (name == "." || name == "..") return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    // Only 0x21 to 0x7E pass: no blanks, control bytes or non-ASCII bytes.
    return b > 0x20 && b < 0x7F && c != '/' && c != ':';
  });
}

bool LinkAdapter::Owns(Ipv4Address target) const {
  return std::any_of(networks.begin(), networks.end(), [&](const Network& n) { return n.address == target; });
}

Ipv4Address LinkAdapter::SenderFor(Ipv4Address target) const {
  for (const Network& n : networks) {
    // A /32 holds no other machine; target equal to the adapter's own address
    // is no question for the link either.
    if (n.prefix <= 0 || n.prefix >= 32 || n.address.IsZero() || target == n.address) continue;
    if (n.address.SameNetwork(target, n.prefix)) return n.address;
  }
  return {};
}
