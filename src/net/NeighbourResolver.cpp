#include "net/NeighbourResolver.h"

#include <linux/errqueue.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "base/Ipv4Address.h"
#include "base/MacAddress.h"
#include "base/UniqueFd.h"
#include "link/LinkAdapter.h"
#include "net/QueuedError.h"
#include "net/RtnlMessages.h"

namespace {
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::size_t kReceiveBuffer = 16384;
constexpr std::uint16_t kDiscardPort = 9;
constexpr milliseconds kAnswerWait{1000};
constexpr milliseconds kMargin{500};
// How often a cached entry gets traffic while the kernel is to re-check it: the
// kernel only probes an entry used within delay_first_probe_time.
constexpr milliseconds kKeepInUse{1000};
constexpr milliseconds kLongestWait{120000};
// How soon a waiting look-up notices that it was abandoned.
constexpr milliseconds kAbandonCheck{200};

std::atomic<bool> abandoned{false};

UniqueFd OpenNetlink(unsigned groups) {
  UniqueFd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
  if (!fd.Valid()) return fd;
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  const auto failed = [&fd] {
    const int error = errno;
    fd.Reset();
    errno = error;
    return std::move(fd);
  };
  if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return failed();
  for (unsigned group = 1; group < 32; ++group) {
    if (!(groups & (1U << (group - 1)))) continue;
    const int g = static_cast<int>(group);
    if (::setsockopt(fd.Get(), SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, &g, sizeof g) != 0) return failed();
  }
  return fd;
}

enum class Received { Message, Again, Overrun, Failed };

// Reads one datagram that is waiting. A datagram cut short by a small buffer,
// or one that does not come from the kernel, is skipped (Again), never taken
// as a short answer; ENOBUFS means notifications were lost (Overrun).
Received ReceiveWaiting(int fd, std::vector<std::uint8_t>& buffer, std::span<const std::uint8_t>& message) {
  sockaddr_nl from{};
  socklen_t fromLength = sizeof from;
  const ssize_t n = ::recvfrom(fd, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC,
                               reinterpret_cast<sockaddr*>(&from), &fromLength);
  if (n < 0) {
    if (errno == EAGAIN || errno == EINTR) return Received::Again;
    return errno == ENOBUFS ? Received::Overrun : Received::Failed;
  }
  // Only the kernel speaks for the kernel.
  if (static_cast<std::size_t>(n) > buffer.size() || from.nl_pid != 0) return Received::Again;
  message = std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n));
  return Received::Message;
}

// Waits for one datagram; empty on timeout or error.
std::vector<std::uint8_t> ReceiveOne(int fd, Clock::time_point deadline) {
  std::vector<std::uint8_t> buffer(kReceiveBuffer);
  for (;;) {
    const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return {};
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return {};
    std::span<const std::uint8_t> message;
    const Received got = ReceiveWaiting(fd, buffer, message);
    if (got == Received::Again) continue;
    if (got != Received::Message) return {};
    return {message.begin(), message.end()};
  }
}

// Sends one request and waits for the kernel's answer with its sequence number.
// localError: the errno when the request could not be made at all.
template <typename Parse>
auto Ask(const std::vector<std::uint8_t>& request, std::uint32_t sequence, Parse parse, int& localError)
    -> decltype(parse(std::span<const std::uint8_t>(), sequence)) {
  localError = 0;
  const UniqueFd fd = OpenNetlink(0);
  if (!fd.Valid()) {
    localError = errno;
    return std::nullopt;
  }
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd.Get(), request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&kernel),
               sizeof kernel) != static_cast<ssize_t>(request.size())) {
    localError = errno;
    return std::nullopt;
  }
  const Clock::time_point deadline = Clock::now() + kAnswerWait;
  for (;;) {
    const std::vector<std::uint8_t> bytes = ReceiveOne(fd.Get(), deadline);
    if (bytes.empty()) return std::nullopt;
    if (auto answer = parse(bytes, sequence)) return answer;
  }
}

// From here on a target is a raw number in network byte order: what the
// kernel's messages, socket addresses and error reports carry.
std::optional<RtnlMessages::Route> LookUpRoute(std::uint32_t target, int& localError) {
  constexpr std::uint32_t kSequence = 1;
  return Ask(RtnlMessages::RouteRequest(target, kSequence), kSequence, RtnlMessages::ParseRouteAnswer, localError);
}

std::optional<RtnlMessages::Neighbour> LookUpNeighbour(std::uint32_t target, int interfaceIndex, int& localError) {
  constexpr std::uint32_t kSequence = 2;
  const auto answer = Ask(RtnlMessages::NeighbourRequest(target, interfaceIndex, kSequence), kSequence,
                          RtnlMessages::ParseNeighbourAnswer, localError);
  if (!answer || answer->error != 0) return std::nullopt;
  return answer->entry;
}

long ReadSetting(const std::string& path, long fallback) {
  std::ifstream in(path);
  long value = 0;
  return (in >> value) ? value : fallback;
}

NeighbourResolver::KernelTimers ReadTimers(int interfaceIndex) {
  NeighbourResolver::KernelTimers t;
  char name[IF_NAMESIZE]{};
  if (!::if_indextoname(static_cast<unsigned>(interfaceIndex), name)) return t;
  const std::string folder = std::string("/proc/sys/net/ipv4/neigh/") + name + "/";
  const auto time = [&](const char* setting, milliseconds fallback) {
    return milliseconds(ReadSetting(folder + setting, fallback.count()));
  };
  t.baseReachable = time("base_reachable_time_ms", t.baseReachable);
  t.delayFirstProbe = time("delay_first_probe_time_ms", t.delayFirstProbe);
  t.retransmit = time("retrans_time_ms", t.retransmit);
  t.unicastProbes = ReadSetting(folder + "ucast_solicit", t.unicastProbes);
  t.multicastProbes = ReadSetting(folder + "mcast_solicit", t.multicastProbes);
  t.multicastReprobes = ReadSetting(folder + "mcast_resolicit", t.multicastReprobes);
  t.applicationProbes = ReadSetting(folder + "app_solicit", t.applicationProbes);
  return t;
}

// How long the kernel goes on asking before it gives a neighbour up.
milliseconds ResolutionTime(const NeighbourResolver::KernelTimers& t) {
  const long probes = std::clamp(t.multicastProbes, 0L, 100L) + std::clamp(t.applicationProbes, 0L, 100L);
  return milliseconds(std::clamp(probes * std::clamp<long>(t.retransmit.count(), 0, 30000), 100L, 30000L)) + kMargin;
}

milliseconds Clamped(milliseconds value, milliseconds most) { return std::clamp(value, milliseconds(0), most); }

std::optional<milliseconds> ConfirmedAgo(const RtnlMessages::Neighbour& n) {
  static const long ticksPerSecond = std::max(1L, ::sysconf(_SC_CLK_TCK));
  if (!n.ages) return std::nullopt;
  return milliseconds(static_cast<long long>(n.ages->confirmed) * 1000 / ticksPerSecond);
}

// One empty datagram to the discard port makes the kernel resolve the target.
// IP_RECVERR lets the "host unreachable" that ends a failed resolution reach us.
UniqueFd Trigger(std::uint32_t target) {
  UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_UDP));
  if (!fd.Valid()) return fd;
  const int on = 1;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kDiscardPort);
  to.sin_addr.s_addr = target;
  if (::setsockopt(fd.Get(), IPPROTO_IP, IP_RECVERR, &on, sizeof on) != 0 ||
      ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 ||
      ::send(fd.Get(), nullptr, 0, 0) != 0) {
    const int error = errno;
    fd.Reset();
    errno = error;
  }
  return fd;
}

enum class Reply { None, FromTarget, Failed };

// Empties the datagram's error queue. An ICMP error sent by the target itself
// (most devices answer the discard port with "port unreachable") is the
// target's answer; any other error is a failed resolution ("host unreachable"
// from the local stack once ARP gave up).
Reply TakeReplies(int fd, std::uint32_t target) {
  Reply reply = Reply::None;
  while (const auto error = QueuedError::Take(fd)) {
    if (!error->report) continue;
    if (error->report->origin == SO_EE_ORIGIN_ICMP && error->report->offender == target) {
      reply = Reply::FromTarget;
    } else if (reply == Reply::None) {
      reply = Reply::Failed;
    }
  }
  return reply;
}

// The MAC of this computer's own Ethernet adapter that holds target (network
// order), read as the link layer reads every adapter.
std::optional<MacAddress> OwnAddress(std::uint32_t target) {
  const Ipv4Address own = Ipv4Address::FromNetworkOrder(target);
  for (const LinkAdapter& adapter : LinkAdapter::All()) {
    if (adapter.Owns(own)) return adapter.mac;
  }
  return std::nullopt;
}
}  // namespace

NeighbourResolver::Verdict NeighbourResolver::Judge(std::uint16_t state, std::optional<milliseconds> confirmedAgo,
                                                    milliseconds sinceStart, const KernelTimers& t) {
  constexpr std::uint16_t kCached = NUD_REACHABLE | NUD_STALE | NUD_DELAY | NUD_PROBE;
  // Nothing cached: the kernel resolves afresh. Set by hand (PERMANENT, NOARP):
  // the kernel never asks the device, so only the device's own reply tells.
  if ((state & (NUD_PERMANENT | NUD_NOARP)) || !(state & kCached)) return {false, false, ResolutionTime(t)};
  // The clock ticks round the age down: a confirmation up to one tick before
  // the call began still counts.
  if (confirmedAgo && *confirmedAgo <= sinceStart) return {true, false, {}};

  // A used entry is re-checked once its reachable time is over: DELAY for
  // delay_first_probe_time, then PROBE, unicast requests retrans_time apart,
  // then REACHABLE or FAILED.
  const long probes = std::clamp(t.unicastProbes, 0L, 100L) + std::clamp(t.applicationProbes, 0L, 100L) +
                      std::clamp(t.multicastReprobes, 0L, 100L);
  milliseconds wait = kKeepInUse + Clamped(t.delayFirstProbe, kLongestWait) +
                      probes * Clamped(t.retransmit, milliseconds(30000)) + kMargin;
  if (state & NUD_REACHABLE) {
    // The kernel draws each interface's reachable time between 0.5 and 1.5
    // times the base; without the age assume it was confirmed just now.
    const milliseconds longest = Clamped(t.baseReachable, kLongestWait) * 3 / 2;
    wait += Clamped(longest - confirmedAgo.value_or(milliseconds(0)), longest);
  }
  return {false, true, std::min(wait, kLongestWait)};
}

NeighbourResolver::Resolution NeighbourResolver::Resolve(Ipv4Address address, Evidence evidence) {
  if (address.IsZero() || address == Ipv4Address(255, 255, 255, 255)) return {};
  // As the kernel's messages and socket addresses carry it.
  const std::uint32_t target = address.NetworkOrder();
  const Clock::time_point start = Clock::now();
  int localError = 0;
  const auto route = LookUpRoute(target, localError);
  if (localError != 0) return {std::nullopt, localError};
  // No route at all to an address a sweep asks about: its adapter is down or
  // has lost its address, and nothing can be asked.
  if (route && (route->error == -ENETUNREACH || route->error == -ENETDOWN)) return {std::nullopt, -route->error};
  if (!route || route->error != 0) return {};
  if (route->type == RTN_LOCAL) return {OwnAddress(target), 0};
  if (route->type != RTN_UNICAST || route->viaGateway || route->outputInterface <= 0) return {};
  const int interfaceIndex = route->outputInterface;
  const KernelTimers timers = ReadTimers(interfaceIndex);

  // Whether an entry, read now, gives the answer.
  const auto answer = [&](const std::optional<RtnlMessages::Neighbour>& entry) -> std::optional<MacAddress> {
    if (!entry || !RtnlMessages::HasUsableAddress(*entry)) return std::nullopt;
    if (evidence == Evidence::Cached) return entry->linkAddress;
    const auto since = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    if (Judge(entry->state, ConfirmedAgo(*entry), since, timers).answered) return entry->linkAddress;
    return std::nullopt;
  };

  // Listen before asking and before triggering, so that no change slips by
  // between the look-up and the wait.
  const UniqueFd events = OpenNetlink(1U << (RTNLGRP_NEIGH - 1));
  if (!events.Valid()) return {std::nullopt, errno};
  const auto known = LookUpNeighbour(target, interfaceIndex, localError);
  if (localError != 0) return {std::nullopt, localError};
  if (auto mac = answer(known)) return {mac, 0};

  milliseconds wait = ResolutionTime(timers);
  bool keepInUse = false;
  if (evidence == Evidence::Answered) {
    const auto since = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    const Verdict v = known ? Judge(known->removed ? 0 : known->state, ConfirmedAgo(*known), since, timers)
                            : Judge(0, std::nullopt, since, timers);
    wait = v.wait;
    keepInUse = v.keepInUse;
  }

  const UniqueFd udp = Trigger(target);
  if (!udp.Valid()) return {std::nullopt, errno};
  const Clock::time_point deadline = Clock::now() + wait;
  Clock::time_point nextUse = Clock::now() + kKeepInUse;
  std::vector<std::uint8_t> buffer(kReceiveBuffer);
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline) break;
    if (abandoned.load(std::memory_order_relaxed)) return {};
    if (keepInUse && now >= nextUse) {
      // Traffic keeps the entry in use, so the kernel re-checks it; a datagram
      // that cannot go out now changes nothing.
      (void)::send(udp.Get(), nullptr, 0, 0);
      nextUse = now + kKeepInUse;
    }
    const Clock::time_point until = std::min(keepInUse ? std::min(deadline, nextUse) : deadline, now + kAbandonCheck);
    const auto left = std::max<long long>(1, std::chrono::ceil<milliseconds>(until - now).count());
    pollfd p[2] = {{events.Get(), POLLIN, 0}, {udp.Get(), 0, 0}};
    const int ready = ::poll(p, 2, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    if (ready == 0) continue;
    if (p[1].revents & POLLERR) {
      // Cached: the datagram's "host unreachable" means the resolution failed.
      if (evidence == Evidence::Cached) break;
      const Reply reply = TakeReplies(udp.Get(), target);
      if (reply == Reply::Failed) return {};
      if (reply == Reply::FromTarget) {
        // The datagram went to the cached address and the device answered it.
        const auto entry = LookUpNeighbour(target, interfaceIndex, localError);
        if (localError != 0) return {std::nullopt, localError};
        if (entry && RtnlMessages::HasUsableAddress(*entry)) return {entry->linkAddress, 0};
      }
    }
    // An overrun shows as POLLERR and is read as ENOBUFS below.
    if (!(p[0].revents & (POLLIN | POLLERR))) continue;
    std::span<const std::uint8_t> message;
    const Received got = ReceiveWaiting(events.Get(), buffer, message);
    if (got == Received::Again) continue;
    if (got == Received::Overrun) {
      // Notifications were lost (a busy sweep): ask for the entry instead.
      const auto entry = LookUpNeighbour(target, interfaceIndex, localError);
      if (localError != 0) return {std::nullopt, localError};
      if (auto mac = answer(entry)) return {mac, 0};
      continue;
    }
    if (got == Received::Failed) break;
    for (const auto& entry : RtnlMessages::ParseNeighbours(message)) {
      if (entry.address != target || entry.interfaceIndex != interfaceIndex || entry.removed) continue;
      if (auto mac = answer(entry)) return {mac, 0};
      if (entry.state & NUD_FAILED) return {};
    }
  }
  const auto last = LookUpNeighbour(target, interfaceIndex, localError);
  if (localError != 0) return {std::nullopt, localError};
  return {answer(last), 0};
}

void NeighbourResolver::AbandonWaits(bool abandon) { abandoned.store(abandon, std::memory_order_relaxed); }
