/*
 * Adds and removes IPv4 addresses on an interface through libnl's route netlink. Each call opens
 * its own NETLINK_ROUTE socket, describes the handle as an rtnl_addr and sends one request; the
 * unique_ptr deleters free the socket and objects on every return.
 */
#include "net/InterfaceAddresses.h"

#include <arpa/inet.h>
#include <netlink/addr.h>
#include <netlink/errno.h>
#include <netlink/netlink.h>
#include <netlink/route/addr.h>
#include <sys/socket.h>

#include <memory>

#include "base/Ipv4Address.h"

namespace {
struct SocketDeleter {
  void operator()(nl_sock* s) const { nl_socket_free(s); }
};
struct AddrDeleter {
  void operator()(rtnl_addr* a) const { rtnl_addr_put(a); }
};
struct NlAddrDeleter {
  void operator()(nl_addr* a) const { nl_addr_put(a); }
};
using Socket = std::unique_ptr<nl_sock, SocketDeleter>;
using Address = std::unique_ptr<rtnl_addr, AddrDeleter>;
using NlAddress = std::unique_ptr<nl_addr, NlAddrDeleter>;

Socket Connect() {
  Socket s(nl_socket_alloc());
  // A socket that was allocated but could not connect is freed here, so callers only see null for
  // either failure.
  if (s && nl_connect(s.get(), NETLINK_ROUTE) != 0) s.reset();
  return s;
}

Address Describe(const AddressHandle& h, bool withBroadcast) {
  Address a(rtnl_addr_alloc());
  if (!a) return a;
  rtnl_addr_set_ifindex(a.get(), h.interfaceIndex);
  rtnl_addr_set_family(a.get(), AF_INET);
  const in_addr address = h.address.ToInAddr();
  const NlAddress local(nl_addr_build(AF_INET, &address, sizeof address));
  // Any object libnl cannot build makes the whole description null, and Add or Remove then returns
  // false.
  if (!local) return Address();
  nl_addr_set_prefixlen(local.get(), h.prefixLength);
  if (rtnl_addr_set_local(a.get(), local.get()) != 0) return Address();
  rtnl_addr_set_prefixlen(a.get(), h.prefixLength);
  if (withBroadcast && h.prefixLength > 0 && h.prefixLength < 31) {
    const in_addr broadcast =
        Ipv4Address::FromHostOrder(h.address.HostOrder() | ~Ipv4Address::Mask(h.prefixLength).HostOrder()).ToInAddr();
    const NlAddress b(nl_addr_build(AF_INET, &broadcast, sizeof broadcast));
    if (!b || rtnl_addr_set_broadcast(a.get(), b.get()) != 0) return Address();
  }
  return a;
}
}  // namespace

bool InterfaceAddresses::Add(const AddressHandle& handle) {
  const Socket s = Connect();
  const Address a = Describe(handle, true);
  // NLM_F_EXCL makes the request fail when the address is already on the interface, so true means
  // this call added it.
  return s && a && rtnl_addr_add(s.get(), a.get(), NLM_F_EXCL) == 0;
}

bool InterfaceAddresses::Remove(const AddressHandle& handle) {
  const Socket s = Connect();
  const Address a = Describe(handle, false);
  if (!s || !a) return false;
  const int error = rtnl_addr_delete(s.get(), a.get(), 0);
  // Already gone (removed by someone else, or its interface went away and took
  // it along): what removing it was meant to achieve is true, so it counts as
  // removed rather than as an address that remains active.
  return error == 0 || error == -NLE_NOADDR || error == -NLE_NODEV;
}
