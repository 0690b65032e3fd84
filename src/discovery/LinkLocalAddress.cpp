/*
 * Walks the system's adapter address list once, keeping only IPv6 entries of the named adapter
 * whose address is link-local, and returns the first that has a usable interface index; the
 * deleter frees the list however the walk ends.
 */
#include "discovery/LinkLocalAddress.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>

namespace {
struct IfaddrsDeleter {
  void operator()(ifaddrs* list) const { freeifaddrs(list); }
};
}  // namespace

std::optional<LinkLocalAddress> LinkLocalAddress::Find(const std::string& name) {
  if (name.empty()) return std::nullopt;
  ifaddrs* raw = nullptr;
  if (getifaddrs(&raw) != 0) return std::nullopt;
  const std::unique_ptr<ifaddrs, IfaddrsDeleter> list(raw);
  for (const ifaddrs* e = raw; e != nullptr; e = e->ifa_next) {
    if (e->ifa_addr == nullptr || e->ifa_addr->sa_family != AF_INET6 || e->ifa_name == nullptr) continue;
    if (name != e->ifa_name) continue;
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(e->ifa_addr);
    const Ipv6Address address = Ipv6Address::FromIn6Addr(in6->sin6_addr);
    if (!address.IsLinkLocal()) continue;
    // The scope id that comes with the address is preferred, and the index is looked up by name
    // only when that is zero; an index still zero skips the entry.
    const unsigned index = in6->sin6_scope_id != 0 ? in6->sin6_scope_id : if_nametoindex(name.c_str());
    if (index == 0) continue;
    return LinkLocalAddress{address, static_cast<int>(index)};
  }
  return std::nullopt;
}
