/*
 * Builds rtnetlink route and neighbour requests byte by byte and parses the kernel's replies
 * without trusting their lengths. Request starts a header, Append and AppendAttribute add 4-byte
 * aligned pieces, and SetLength writes the total into nlmsg_len last. ForEachMessage and
 * ForEachAttribute walk the replies with bounds checks. The Parse functions take the first message
 * that matches the sequence number, turning NLMSG_ERROR into a negative errno and neighbour
 * messages into Neighbour values through NeighbourOf.
 */
#include "net/RtnlMessages.h"

#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "base/MacAddress.h"

namespace {
constexpr std::size_t kHeader = sizeof(nlmsghdr);

// Netlink pads messages and attributes to 4 bytes: 5 becomes 8, and 8 stays 8.
constexpr std::size_t Align(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

template <typename T>
T Read(std::span<const std::uint8_t> b, std::size_t at) {
  // memcpy reads a structure at any offset without relying on the buffer's alignment.
  T value{};
  std::memcpy(&value, b.data() + at, sizeof value);
  return value;
}

template <typename T>
void Append(std::vector<std::uint8_t>& out, const T& value) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
  out.insert(out.end(), p, p + sizeof value);
  // The zero padding after each piece keeps the next one on a 4-byte boundary.
  out.resize(Align(out.size()), 0);
}

void AppendAttribute(std::vector<std::uint8_t>& out, std::uint16_t type, std::uint32_t value) {
  rtattr a{};
  // rta_len counts the header and the value without padding: 4 + 4 = 8 for a 32-bit value.
  a.rta_len = static_cast<unsigned short>(sizeof(rtattr) + sizeof value);
  a.rta_type = type;
  Append(out, a);
  Append(out, value);
}

std::vector<std::uint8_t> Request(std::uint16_t type, std::uint32_t sequence) {
  std::vector<std::uint8_t> out;
  nlmsghdr h{};
  h.nlmsg_type = type;
  // Without NLM_F_DUMP this is a single get, answered by one message or an error.
  h.nlmsg_flags = NLM_F_REQUEST;
  h.nlmsg_seq = sequence;
  Append(out, h);
  return out;
}

void SetLength(std::vector<std::uint8_t>& out) {
  // Must run after every part is appended, because nlmsg_len covers the whole message including
  // padding.
  const auto length = static_cast<std::uint32_t>(out.size());
  std::memcpy(out.data() + offsetof(nlmsghdr, nlmsg_len), &length, sizeof length);
}

// Calls visit(header, body) for every whole message in the bytes; stops at the
// first one that claims more bytes than there are.
template <typename Visit>
void ForEachMessage(std::span<const std::uint8_t> bytes, Visit visit) {
  std::size_t at = 0;
  // The check after each step returns first, so at never exceeds bytes.size() here and the
  // subtraction cannot wrap.
  while (bytes.size() - at >= kHeader) {
    const auto h = Read<nlmsghdr>(bytes, at);
    // A length below the header size would stop progress, and one beyond the buffer would read
    // past it; either ends the walk.
    if (h.nlmsg_len < kHeader || h.nlmsg_len > bytes.size() - at) return;
    visit(h, bytes.subspan(at + kHeader, h.nlmsg_len - kHeader));
    at += Align(h.nlmsg_len);
    if (at > bytes.size()) return;
  }
}

// Calls visit(type, payload) for every whole attribute in the bytes.
template <typename Visit>
void ForEachAttribute(std::span<const std::uint8_t> bytes, Visit visit) {
  std::size_t at = 0;
  while (bytes.size() - at >= sizeof(rtattr)) {
    const auto a = Read<rtattr>(bytes, at);
    if (a.rta_len < sizeof(rtattr) || a.rta_len > bytes.size() - at) return;
    visit(a.rta_type, bytes.subspan(at + sizeof(rtattr), a.rta_len - sizeof(rtattr)));
    at += Align(a.rta_len);
    if (at > bytes.size()) return;
  }
}

std::optional<int> ErrorOf(const nlmsghdr& h, std::span<const std::uint8_t> body) {
  // nlmsgerr.error holds the kernel's negative errno, or 0 for a plain acknowledgement.
  if (h.nlmsg_type != NLMSG_ERROR || body.size() < sizeof(nlmsgerr)) return std::nullopt;
  return Read<nlmsgerr>(body, 0).error;
}

std::optional<RtnlMessages::Neighbour> NeighbourOf(const nlmsghdr& h, std::span<const std::uint8_t> body) {
  if ((h.nlmsg_type != RTM_NEWNEIGH && h.nlmsg_type != RTM_DELNEIGH) || body.size() < sizeof(ndmsg)) {
    return std::nullopt;
  }
  const auto nd = Read<ndmsg>(body, 0);
  if (nd.ndm_family != AF_INET) return std::nullopt;
  RtnlMessages::Neighbour n;
  n.interfaceIndex = nd.ndm_ifindex;
  n.state = nd.ndm_state;
  n.removed = h.nlmsg_type == RTM_DELNEIGH;
  bool haveAddress = false;
  // The attributes start after ndmsg, padded to 4 bytes.
  ForEachAttribute(body.subspan(Align(sizeof(ndmsg))), [&](std::uint16_t type, std::span<const std::uint8_t> payload) {
    // Only a 4-byte destination and a 6-byte hardware address are taken; any other size is
    // ignored, which leaves the field empty.
    if (type == NDA_DST && payload.size() == 4) {
      n.address = Read<std::uint32_t>(payload, 0);
      haveAddress = true;
    } else if (type == NDA_LLADDR && payload.size() == 6) {
      n.linkAddress = MacAddress(payload.first<MacAddress::kSize>());
    } else if (type == NDA_CACHEINFO && payload.size() >= sizeof(nda_cacheinfo)) {
      const auto c = Read<nda_cacheinfo>(payload, 0);
      n.ages = RtnlMessages::CacheAges{c.ndm_confirmed, c.ndm_used, c.ndm_updated};
    }
  });
  // An entry with no NDA_DST names no address and is dropped.
  if (!haveAddress) return std::nullopt;
  return n;
}
}  // namespace

bool RtnlMessages::HasUsableAddress(const Neighbour& n) {
  // States outside the mask, such as INCOMPLETE or FAILED, give false even when a link address is
  // present.
  constexpr std::uint16_t kUsable = NUD_REACHABLE | NUD_STALE | NUD_DELAY | NUD_PROBE | NUD_PERMANENT;
  return !n.removed && (n.state & kUsable) != 0 && n.linkAddress.has_value();
}

std::vector<std::uint8_t> RtnlMessages::RouteRequest(std::uint32_t destination, std::uint32_t sequence) {
  std::vector<std::uint8_t> out = Request(RTM_GETROUTE, sequence);
  rtmsg r{};
  r.rtm_family = AF_INET;
  // A /32 destination asks for the route the kernel would use for this one address.
  r.rtm_dst_len = 32;
  Append(out, r);
  AppendAttribute(out, RTA_DST, destination);
  SetLength(out);
  return out;
}

std::vector<std::uint8_t> RtnlMessages::NeighbourRequest(std::uint32_t destination, int interfaceIndex,
                                                         std::uint32_t sequence) {
  std::vector<std::uint8_t> out = Request(RTM_GETNEIGH, sequence);
  ndmsg n{};
  n.ndm_family = AF_INET;
  n.ndm_ifindex = interfaceIndex;
  Append(out, n);
  AppendAttribute(out, NDA_DST, destination);
  SetLength(out);
  return out;
}

std::optional<RtnlMessages::Route> RtnlMessages::ParseRouteAnswer(std::span<const std::uint8_t> bytes,
                                                                  std::uint32_t sequence) {
  std::optional<Route> answer;
  ForEachMessage(bytes, [&](const nlmsghdr& h, std::span<const std::uint8_t> body) {
    // A message with another sequence number is skipped, and once an answer is set every later
    // message is ignored.
    if (answer || h.nlmsg_seq != sequence) return;
    if (const auto error = ErrorOf(h, body)) {
      // An error of 0 is an acknowledgement rather than a route, so it becomes -EPROTO and the
      // answer still reads as a failure.
      answer = Route{*error < 0 ? *error : -EPROTO};
      return;
    }
    if (h.nlmsg_type != RTM_NEWROUTE || body.size() < sizeof(rtmsg)) return;
    const auto r = Read<rtmsg>(body, 0);
    if (r.rtm_family != AF_INET) return;
    Route route;
    route.type = r.rtm_type;
    ForEachAttribute(body.subspan(Align(sizeof(rtmsg))), [&](std::uint16_t type, std::span<const std::uint8_t> p) {
      // Any gateway, via or multipath attribute marks the route as off-link.
      if (type == RTA_GATEWAY || type == RTA_VIA || type == RTA_MULTIPATH) route.viaGateway = true;
      if (type == RTA_OIF && p.size() == 4) route.outputInterface = Read<int>(p, 0);
    });
    answer = route;
  });
  return answer;
}

std::optional<RtnlMessages::NeighbourAnswer> RtnlMessages::ParseNeighbourAnswer(std::span<const std::uint8_t> bytes,
                                                                                std::uint32_t sequence) {
  std::optional<NeighbourAnswer> answer;
  ForEachMessage(bytes, [&](const nlmsghdr& h, std::span<const std::uint8_t> body) {
    if (answer || h.nlmsg_seq != sequence) return;
    if (const auto error = ErrorOf(h, body)) {
      answer = NeighbourAnswer{*error < 0 ? *error : -EPROTO, std::nullopt};
      return;
    }
    // A matching message that is neither an error nor an IPv4 neighbour with an address leaves
    // answer empty, so a later message can still fill it.
    if (const auto n = NeighbourOf(h, body)) answer = NeighbourAnswer{0, n};
  });
  return answer;
}

std::vector<RtnlMessages::Neighbour> RtnlMessages::ParseNeighbours(std::span<const std::uint8_t> bytes) {
  std::vector<Neighbour> out;
  ForEachMessage(bytes, [&](const nlmsghdr& h, std::span<const std::uint8_t> body) {
    // There is no sequence filter here: answers and notifications are collected alike, in order.
    if (const auto n = NeighbourOf(h, body)) out.push_back(*n);
  });
  return out;
}
