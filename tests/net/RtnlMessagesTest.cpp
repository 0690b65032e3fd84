/*
 * Tests RtnlMessages, which builds rtnetlink requests for a single route or neighbour entry and
 * reads the kernel's answers. Put, PutAttribute and Message assemble answers as the kernel lays
 * them out: header, then fixed struct, then attributes, each padded to four bytes. That lets the
 * parser be fed exact, altered and truncated messages. The tests cover the request bytes, route
 * answers that tell a direct route from one via a gateway, and neighbour entries with when their
 * hardware address counts as usable. They also cover the cache ages that say how long ago an entry
 * was confirmed.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <cstring>
#include <vector>

#include "net/RtnlMessages.h"

namespace {
using Bytes = std::vector<std::uint8_t>;

// inet_addr gives network byte order, the order the attributes carry, so the address can be
// compared with message bytes by memcmp.
const std::uint32_t kTarget = ::inet_addr("10.77.0.10");

template <typename T>
void Put(Bytes& b, const T& v) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
  b.insert(b.end(), p, p + sizeof v);
  // Pads to the next multiple of four, netlink's alignment, so 13 bytes become 16.
  b.resize((b.size() + 3) & ~std::size_t{3}, 0);
}

void PutAttribute(Bytes& b, std::uint16_t type, const Bytes& payload) {
  rtattr a{};
  // rta_len counts the header and payload but not the padding, so a 4-byte address gives 8.
  a.rta_len = static_cast<unsigned short>(sizeof a + payload.size());
  a.rta_type = type;
  Put(b, a);
  b.insert(b.end(), payload.begin(), payload.end());
  b.resize((b.size() + 3) & ~std::size_t{3}, 0);
}

Bytes U32(std::uint32_t v) {
  Bytes b(4);
  std::memcpy(b.data(), &v, 4);
  return b;
}

// A whole message: header, then the body built by the caller.
Bytes Message(std::uint16_t type, std::uint32_t sequence, const Bytes& body) {
  nlmsghdr h{};
  // The body is already padded by Put and PutAttribute, so this length covers the whole message.
  h.nlmsg_len = static_cast<std::uint32_t>(sizeof h + body.size());
  h.nlmsg_type = type;
  h.nlmsg_seq = sequence;
  Bytes b;
  Put(b, h);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

Bytes RouteBody(std::uint8_t type, int oif, const std::uint32_t* gateway) {
  rtmsg r{};
  r.rtm_family = AF_INET;
  r.rtm_dst_len = 32;
  r.rtm_type = type;
  Bytes b;
  Put(b, r);
  PutAttribute(b, RTA_DST, U32(kTarget));
  PutAttribute(b, RTA_OIF, U32(static_cast<std::uint32_t>(oif)));
  // Only a route through a router carries RTA_GATEWAY, and its absence is what marks the target as
  // on the link.
  if (gateway) PutAttribute(b, RTA_GATEWAY, U32(*gateway));
  return b;
}

Bytes NeighbourBody(std::uint32_t address, int ifindex, std::uint16_t state, const Bytes& mac) {
  ndmsg n{};
  n.ndm_family = AF_INET;
  n.ndm_ifindex = ifindex;
  n.ndm_state = state;
  Bytes b;
  Put(b, n);
  PutAttribute(b, NDA_DST, U32(address));
  // An empty mac leaves NDA_LLADDR out entirely.
  if (!mac.empty()) PutAttribute(b, NDA_LLADDR, mac);
  return b;
}

Bytes ErrorMessage(std::uint32_t sequence, int error) {
  nlmsgerr e{};
  // error holds a negative errno, as the tests pass it.
  e.error = error;
  Bytes body;
  Put(body, e);
  return Message(NLMSG_ERROR, sequence, body);
}

const Bytes kMac = {0x0a, 0xc5, 0xd2, 0xe0, 0x00, 0x10};

TEST(RtnlMessages, RequestsAskForOneAddress) {
  const Bytes route = RtnlMessages::RouteRequest(kTarget, 9);
  nlmsghdr h{};
  std::memcpy(&h, route.data(), sizeof h);
  EXPECT_EQ(h.nlmsg_len, route.size());
  EXPECT_EQ(h.nlmsg_type, RTM_GETROUTE);
  EXPECT_EQ(h.nlmsg_flags, NLM_F_REQUEST);  // one route, not a dump
  EXPECT_EQ(h.nlmsg_seq, 9u);
  // One 8-byte attribute follows the rtmsg: the 4-byte rtattr header and then the target, which
  // ends the message.
  ASSERT_EQ(route.size(), sizeof(nlmsghdr) + sizeof(rtmsg) + 8);
  EXPECT_EQ(0, std::memcmp(route.data() + route.size() - 4, &kTarget, 4));

  const Bytes neighbour = RtnlMessages::NeighbourRequest(kTarget, 3, 10);
  std::memcpy(&h, neighbour.data(), sizeof h);
  EXPECT_EQ(h.nlmsg_type, RTM_GETNEIGH);
  ndmsg n{};
  std::memcpy(&n, neighbour.data() + sizeof h, sizeof n);
  EXPECT_EQ(n.ndm_ifindex, 3);
  EXPECT_EQ(0, std::memcmp(neighbour.data() + neighbour.size() - 4, &kTarget, 4));
}

TEST(RtnlMessages, RouteAnswersTellOnLinkFromOffLink) {
  const std::uint32_t router = ::inet_addr("10.77.0.250");
  const auto onLink = RtnlMessages::ParseRouteAnswer(Message(RTM_NEWROUTE, 1, RouteBody(RTN_UNICAST, 2, nullptr)), 1);
  ASSERT_TRUE(onLink.has_value());
  EXPECT_EQ(onLink->error, 0);
  EXPECT_EQ(onLink->type, RTN_UNICAST);
  EXPECT_FALSE(onLink->viaGateway);
  EXPECT_EQ(onLink->outputInterface, 2);

  const auto offLink = RtnlMessages::ParseRouteAnswer(Message(RTM_NEWROUTE, 1, RouteBody(RTN_UNICAST, 2, &router)), 1);
  ASSERT_TRUE(offLink.has_value());
  // The same route with RTA_GATEWAY set is marked as going via a gateway.
  EXPECT_TRUE(offLink->viaGateway);

  const auto refused = RtnlMessages::ParseRouteAnswer(ErrorMessage(1, -ENETUNREACH), 1);
  ASSERT_TRUE(refused.has_value());
  // The negative errno from the error message comes back as is.
  EXPECT_EQ(refused->error, -ENETUNREACH);

  // Another request's answer, or a piece of one, is no answer.
  EXPECT_FALSE(RtnlMessages::ParseRouteAnswer(Message(RTM_NEWROUTE, 2, RouteBody(RTN_UNICAST, 2, nullptr)), 1));
  const Bytes whole = Message(RTM_NEWROUTE, 1, RouteBody(RTN_UNICAST, 2, nullptr));
  for (std::size_t n = 0; n < sizeof(nlmsghdr) + sizeof(rtmsg); ++n) {
    // Every prefix shorter than the header plus the rtmsg is refused, from 0 bytes up.
    EXPECT_FALSE(RtnlMessages::ParseRouteAnswer(Bytes(whole.begin(), whole.begin() + static_cast<long>(n)), 1)) << n;
  }
}

TEST(RtnlMessages, NeighbourMessagesGiveStateAndHardwareAddress) {
  Bytes stream = Message(RTM_NEWNEIGH, 0, NeighbourBody(::inet_addr("10.77.0.11"), 2, NUD_INCOMPLETE, {}));
  const Bytes reachable = Message(RTM_NEWNEIGH, 0, NeighbourBody(kTarget, 2, NUD_REACHABLE, kMac));
  stream.insert(stream.end(), reachable.begin(), reachable.end());
  const Bytes failed = Message(RTM_NEWNEIGH, 0, NeighbourBody(kTarget, 2, NUD_FAILED, {}));
  stream.insert(stream.end(), failed.begin(), failed.end());

  // Three messages in one buffer read as three entries, in order.
  const auto entries = RtnlMessages::ParseNeighbours(stream);
  ASSERT_EQ(entries.size(), 3u);
  // An entry that is incomplete and has no hardware address is not usable.
  EXPECT_FALSE(RtnlMessages::HasUsableAddress(entries[0]));
  EXPECT_EQ(entries[1].address, kTarget);
  EXPECT_EQ(entries[1].interfaceIndex, 2);
  ASSERT_TRUE(RtnlMessages::HasUsableAddress(entries[1]));
  EXPECT_EQ(Bytes(entries[1].linkAddress->begin(), entries[1].linkAddress->end()), kMac);
  EXPECT_EQ(entries[2].state, NUD_FAILED);
  EXPECT_FALSE(RtnlMessages::HasUsableAddress(entries[2]));

  // With a six-byte MAC, each of these states counts as usable.
  for (const std::uint16_t state : {NUD_STALE, NUD_DELAY, NUD_PROBE, NUD_PERMANENT}) {
    const auto e = RtnlMessages::ParseNeighbours(Message(RTM_NEWNEIGH, 0, NeighbourBody(kTarget, 2, state, kMac)));
    ASSERT_EQ(e.size(), 1u);
    EXPECT_TRUE(RtnlMessages::HasUsableAddress(e[0])) << state;
  }
  const auto gone = RtnlMessages::ParseNeighbours(Message(RTM_DELNEIGH, 0, NeighbourBody(kTarget, 2, NUD_STALE, kMac)));
  ASSERT_EQ(gone.size(), 1u);
  // A deletion notice is unusable whatever its state and MAC.
  EXPECT_FALSE(RtnlMessages::HasUsableAddress(gone[0]));
  const auto noArp =
      RtnlMessages::ParseNeighbours(Message(RTM_NEWNEIGH, 0, NeighbourBody(kTarget, 2, NUD_NOARP, kMac)));
  // NUD_NOARP is refused even with a MAC present.
  EXPECT_FALSE(RtnlMessages::HasUsableAddress(noArp.at(0)));
  const auto shortMac =
      RtnlMessages::ParseNeighbours(Message(RTM_NEWNEIGH, 0, NeighbourBody(kTarget, 2, NUD_REACHABLE, {1, 2, 3})));
  // A 3-byte hardware address is refused, though the state is reachable.
  EXPECT_FALSE(RtnlMessages::HasUsableAddress(shortMac.at(0)));

  const auto answer =
      RtnlMessages::ParseNeighbourAnswer(Message(RTM_NEWNEIGH, 4, NeighbourBody(kTarget, 2, NUD_STALE, kMac)), 4);
  // Sequence number 4 matches the request, so the message is taken as the answer.
  ASSERT_TRUE(answer && answer->entry);
  EXPECT_TRUE(RtnlMessages::HasUsableAddress(*answer->entry));
  const auto none = RtnlMessages::ParseNeighbourAnswer(ErrorMessage(4, -ENOENT), 4);
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->error, -ENOENT);
  // An error answer carries the errno and no entry.
  EXPECT_FALSE(none->entry.has_value());
}

TEST(RtnlMessages, CacheInfoTellsHowLongAgoTheKernelConfirmedAnEntry) {
  // struct nda_cacheinfo: confirmed, used, updated, refcnt (clock ticks ago).
  Bytes ages;
  // The field order follows nda_cacheinfo, and the distinct values show that each field is read
  // from its own place.
  for (const std::uint32_t v : {250U, 3U, 1200U, 2U}) {
    const Bytes field = U32(v);
    ages.insert(ages.end(), field.begin(), field.end());
  }
  Bytes body = NeighbourBody(kTarget, 2, NUD_REACHABLE, kMac);
  PutAttribute(body, NDA_CACHEINFO, ages);
  const auto entries = RtnlMessages::ParseNeighbours(Message(RTM_NEWNEIGH, 0, body));
  ASSERT_EQ(entries.size(), 1u);
  ASSERT_TRUE(entries[0].ages.has_value());
  EXPECT_EQ(entries[0].ages->confirmed, 250u);
  EXPECT_EQ(entries[0].ages->used, 3u);
  EXPECT_EQ(entries[0].ages->updated, 1200u);
  EXPECT_TRUE(RtnlMessages::HasUsableAddress(entries[0]));

  // Without the attribute, or with one cut short, the ages are unknown; the
  // rest of the entry still reads.
  const auto without =
      RtnlMessages::ParseNeighbours(Message(RTM_NEWNEIGH, 0, NeighbourBody(kTarget, 2, NUD_STALE, kMac)));
  EXPECT_FALSE(without.at(0).ages.has_value());
  Bytes cut = NeighbourBody(kTarget, 2, NUD_REACHABLE, kMac);
  // Only the first 8 of the 16 bytes, too short for the struct.
  PutAttribute(cut, NDA_CACHEINFO, Bytes(ages.begin(), ages.begin() + 8));
  const auto shortened = RtnlMessages::ParseNeighbours(Message(RTM_NEWNEIGH, 0, cut));
  ASSERT_EQ(shortened.size(), 1u);
  EXPECT_FALSE(shortened[0].ages.has_value());
  // The MAC still reads the same as it does from the whole message.
  EXPECT_EQ(shortened[0].linkAddress, entries[0].linkAddress);

  // The kernel's answer to the single-entry query carries them too.
  const auto answer = RtnlMessages::ParseNeighbourAnswer(Message(RTM_NEWNEIGH, 7, body), 7);
  ASSERT_TRUE(answer && answer->entry && answer->entry->ages);
  EXPECT_EQ(answer->entry->ages->confirmed, 250u);
}
}  // namespace
