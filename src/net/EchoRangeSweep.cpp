/*
 * Sweeps a range of addresses with ICMP echo requests on one thread. The thread paces sends
 * through RangeSchedule and reads replies between them, waiting in ppoll on the ICMP socket and a
 * stop eventfd. Start gathers the adapters whose networks count as on-link, reads the kernel's
 * neighbour settings, and opens the ICMP, netlink and stop descriptors before the thread runs. For
 * a matched reply from an on-link target, the MAC comes from a netlink query of the kernel's
 * neighbour table. Run caps how many on-link echoes may wait on ARP at once and retries refused
 * sends for a while. It ends with one message naming the first problem in a fixed order.
 */
#include "net/EchoRangeSweep.h"

#include <linux/netlink.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

#include "net/EchoSocket.h"
#include "net/IcmpEcho.h"
#include "net/RangeHeardMacs.h"
#include "net/RangeSchedule.h"
#include "net/RtnlMessages.h"

namespace {
using Clock = RangeSchedule::Clock;
using std::chrono::milliseconds;

constexpr std::uint8_t kEchoReply = 0;
// How long a send refused for want of buffers or neighbour entries is tried
// again before the sweep gives up and says so.
constexpr milliseconds kRefusalPatience{3000};
// At 20 ms apart, about 150 retries of one refused target fit into the 3 s of patience.
constexpr milliseconds kRetryAfter{20};
// Each NeighbourMac call holds the sweep's single thread for at most this long.
constexpr milliseconds kNeighbourAnswerWait{200};
// AdapterGone is asked at most once in this interval, however many sends fail for want of a route.
constexpr milliseconds kAdapterCheckEvery{200};
// Asked for at Start; the system may grant less.
constexpr int kReceiveBuffer = 1 << 20;

// A file that cannot be opened, or does not begin with a number, gives fallback.
long ReadSetting(const std::string& path, long fallback) {
  std::ifstream in(path);
  long value = 0;
  return (in >> value) ? value : fallback;
}

// The largest values over all adapters are kept. Solicitations is mcast_solicit plus app_solicit,
// each clamped to 0..100, and retransmit is retrans_time_ms clamped to 10..30000. For example, 3 +
// 0 and 1000 give 3 solicitations and one second.
EchoRangeSweep::NeighbourSettings ReadSettings(const std::vector<LinkAdapter>& links) {
  EchoRangeSweep::NeighbourSettings s;
  long solicitations = 0;
  long retransmit = 0;
  for (const LinkAdapter& link : links) {
    const std::string folder = "/proc/sys/net/ipv4/neigh/" + link.name + "/";
    solicitations = std::max(solicitations, std::clamp(ReadSetting(folder + "mcast_solicit", 3), 0L, 100L) +
                                                std::clamp(ReadSetting(folder + "app_solicit", 0), 0L, 100L));
    retransmit = std::max(retransmit, std::clamp(ReadSetting(folder + "retrans_time_ms", 1000), 10L, 30000L));
  }
  // With no adapters, the struct's own defaults are left in place.
  if (!links.empty()) {
    s.solicitations = solicitations;
    s.retransmit = milliseconds(retransmit);
  }
  // The table's limit is the namespace's; a namespace other than the first
  // shows no "default" folder, and has the kernel's defaults.
  s.tableLimit = std::clamp(ReadSetting("/proc/sys/net/ipv4/neigh/default/gc_thresh3", 1024), 32L, 1L << 20);
  return s;
}

// The kernel's ARP table as /proc/net/stat/arp_cache shows it: its entries
// (the table's, on every line) and how often it was found full (per CPU,
// summed). The table is one for every namespace of the machine.
struct ArpTableStats {
  long entries = 0;
  unsigned long fulls = 0;
};

// The first line is a header, and each later line with at least 13 hexadecimal fields counts.
// Entries are the same on every line, so the last line's count stays, capped at 2^30; the full
// counts are per CPU, so they are summed.
std::optional<ArpTableStats> ReadArpTableStats() {
  std::ifstream in("/proc/net/stat/arp_cache");
  std::string header;
  if (!std::getline(in, header)) return std::nullopt;
  ArpTableStats stats;
  bool any = false;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<unsigned long> values;
    std::string field;
    while (fields >> field && values.size() < 32) values.push_back(std::strtoul(field.c_str(), nullptr, 16));
    // entries ... table_fulls: the thirteenth column.
    if (values.size() < 13) continue;
    stats.entries = static_cast<long>(std::min(values[0], 1UL << 30));
    stats.fulls += values[12];
    any = true;
  }
  // With no usable line, the table is unknown: Run then assumes it started empty and never marks
  // it full.
  if (!any) return std::nullopt;
  return stats;
}

// A negative time left becomes a zero timeout, so ppoll only checks readiness; 1.5 s gives {1,
// 500000000}.
timespec Timeout(Clock::duration left) {
  const auto ns = std::max<long long>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(left).count());
  return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

// When getrandom cannot deliver two bytes at once, the low 16 bits of the clock's count stand in.
std::uint16_t RandomId() {
  std::uint16_t value = 0;
  if (::getrandom(&value, sizeof value, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof value)) {
    value = static_cast<std::uint16_t>(Clock::now().time_since_epoch().count());
  }
  return value;
}

std::string Addresses(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " address was" : " addresses were");
}

std::uint16_t Read16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}
}  // namespace

// With the IP header present, its length comes from IHL in 32-bit words and must be at least 20
// bytes. The ICMP sequence field names the target by its place in schedule order, and only places
// already asked count; sequence 5 with 3 asked is rejected. Classify then checks source, id and
// type against that target.
std::optional<std::uint32_t> EchoRangeSweep::MatchReply(std::span<const std::uint8_t> packet, bool withIpHeader,
                                                        std::uint32_t source, std::span<const Ipv4Address> order,
                                                        std::size_t asked, std::uint16_t id, bool checkId) {
  std::span<const std::uint8_t> icmp = packet;
  if (withIpHeader) {
    if (packet.empty()) return std::nullopt;
    const std::size_t ihl = static_cast<std::size_t>(packet[0] & 0x0F) * 4;
    if (ihl < 20 || packet.size() < ihl) return std::nullopt;
    icmp = packet.subspan(ihl);
  }
  if (icmp.size() < IcmpEcho::kHeaderSize || icmp[0] != kEchoReply) return std::nullopt;
  const std::uint16_t sequence = Read16(icmp, 6);
  if (sequence >= std::min(asked, order.size())) return std::nullopt;
  IcmpEcho::Expectation expected;
  expected.target = order[sequence].NetworkOrder();
  expected.sequence = sequence;
  expected.id = id;
  expected.checkId = checkId;
  if (IcmpEcho::Classify(packet, withIpHeader, source, expected) != IcmpEcho::Verdict::Reply) return std::nullopt;
  return sequence;
}

// An on-link echo is charged as itself plus up to solicitations ARP frames from the kernel; 3
// solicitations charge 4 frames.
int EchoRangeSweep::FramesPerEcho(bool onLink, const NeighbourSettings& settings) {
  return onLink ? 1 + static_cast<int>(std::clamp(settings.solicitations, 0L, 100L)) : 1;
}

std::unique_ptr<EchoRangeSweep> EchoRangeSweep::Start(const Plan& plan, Events events, std::string& why) {
  std::unique_ptr<EchoRangeSweep> sweep(new EchoRangeSweep(plan, std::move(events)));
  // When Find fails, links_ stays empty and every adapter is taken below.
  if (!plan.adapter.empty()) {
    std::string error;
    std::optional<LinkAdapter> adapter = LinkAdapter::Find(plan.adapter, error);
    if (adapter) sweep->links_.push_back(std::move(*adapter));
  }
  // Without the adapter's networks every adapter's count as its own, so
  // that no echo that makes the kernel ask ARP is charged as one frame.
  if (sweep->links_.empty()) sweep->links_ = LinkAdapter::All();
  sweep->settings_ = ReadSettings(sweep->links_);
  int error = 0;
  // raw_ reports whether a raw socket was opened; only then is a random id used, and MatchReply
  // checks ids only then too.
  sweep->socket_ = EchoSocket::OpenForRange(sweep->raw_, error);
  if (!sweep->socket_.Valid()) {
    why = "No ICMP socket for the ping sweep: " + std::system_category().message(error) + ".";
    return nullptr;
  }
  const int buffer = kReceiveBuffer;
  // Best effort: the system's limit may keep the buffer smaller.
  (void)::setsockopt(sweep->socket_.Get(), SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  sweep->id_ = sweep->raw_ ? RandomId() : 0;
  // Bound with nl_pid 0, so the kernel picks the port; NeighbourMac alone uses this socket.
  sweep->netlink_.Reset(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  sweep->stop_.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!sweep->netlink_.Valid() ||
      ::bind(sweep->netlink_.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      !sweep->stop_.Valid()) {
    why = "The ping sweep could not start: " + std::system_category().message(errno) + ".";
    return nullptr;
  }
  // The thread starts last, so Run finds every descriptor in place. On failure, the destroyed
  // sweep's Stop writes to the valid eventfd, and the join is skipped because thread_ is not
  // joinable.
  try {
    sweep->thread_ = std::thread(&EchoRangeSweep::Run, sweep.get());
  } catch (const std::system_error& e) {
    why = "The ping sweep could not start: " + std::string(e.what()) + ".";
    return nullptr;
  }
  return sweep;
}

EchoRangeSweep::EchoRangeSweep(const Plan& plan, Events events) : plan_(plan), events_(std::move(events)) {}

EchoRangeSweep::~EchoRangeSweep() {
  Stop();
  if (thread_.joinable()) thread_.join();
}

void EchoRangeSweep::Stop() {
  // When Start fails before the eventfd exists and the object is destroyed, nothing is written.
  if (!stop_.Valid()) return;
  const std::uint64_t one = 1;
  // An eventfd write of 1 fails only when the counter would overflow.
  [[maybe_unused]] const ssize_t written = ::write(stop_.Get(), &one, sizeof one);
}

// The first adapter whose networks hold target; nullptr means the target lies beyond a router.
const LinkAdapter* EchoRangeSweep::OnLink(Ipv4Address target) const {
  for (const LinkAdapter& link : links_) {
    if (link.Holds(target)) return &link;
  }
  return nullptr;
}

// Each call looks the adapter up afresh: missing, down, without carrier or without networks all
// count as gone. With no adapter named, it never counts as gone.
bool EchoRangeSweep::AdapterGone() const {
  if (plan_.adapter.empty()) return false;
  std::string error;
  const std::optional<LinkAdapter> adapter = LinkAdapter::Find(plan_.adapter, error);
  return !adapter || !adapter->up || !adapter->carrier || adapter->networks.empty();
}

// The netlink sequence number ties an answer to this request, so stale answers still queued are
// skipped.
std::optional<MacAddress> EchoRangeSweep::NeighbourMac(Ipv4Address target, int interfaceIndex) {
  const std::uint32_t sequence = ++netlinkSequence_;
  const std::vector<std::uint8_t> request =
      RtnlMessages::NeighbourRequest(target.NetworkOrder(), interfaceIndex, sequence);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(netlink_.Get(), request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&kernel),
               sizeof kernel) != static_cast<ssize_t>(request.size())) {
    return std::nullopt;
  }
  const Clock::time_point deadline = Clock::now() + kNeighbourAnswerWait;
  std::vector<std::uint8_t> buffer(16384);
  for (;;) {
    // Rounding up keeps a final fraction of a millisecond as a 1 ms wait rather than 0.
    const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd p{netlink_.Get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    sockaddr_nl from{};
    socklen_t fromLength = sizeof from;
    const ssize_t n = ::recvfrom(netlink_.Get(), buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC,
                                 reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return std::nullopt;
    }
    // Only the kernel speaks for the kernel; a cut datagram is no answer.
    if (static_cast<std::size_t>(n) > buffer.size() || from.nl_pid != 0) continue;
    const auto answer =
        RtnlMessages::ParseNeighbourAnswer(std::span(buffer.data(), static_cast<std::size_t>(n)), sequence);
    if (!answer) continue;
    // An error reply, no entry, or an entry without a usable link address gives no MAC.
    if (answer->error != 0 || !answer->entry || !RtnlMessages::HasUsableAddress(*answer->entry)) return std::nullopt;
    return answer->entry->linkAddress;
  }
}

void EchoRangeSweep::Run() {
  RangeSchedule schedule(plan_, Clock::now());
  RangeHeardMacs answers(plan_.targets);
  // After the last send, replies are heard for the larger of waitMs and kHearingMs.
  const milliseconds hearing(std::max(plan_.waitMs, kHearingMs));
  // Time the kernel may spend resolving one on-link target: with 3 solicitations of 1000 ms, 3 × 1
  // s + 0.5 s = 3.5 s.
  const Clock::duration resolving = settings_.retransmit * std::max(settings_.solicitations, 1L) + milliseconds(500);
  // Room for our unresolved entries: half of what the table has left (it is
  // shared with every namespace of the machine), at most half of its limit.
  const std::optional<ArpTableStats> tableAtStart = ReadArpTableStats();
  const long tableFree = settings_.tableLimit - (tableAtStart ? tableAtStart->entries : 0);
  // For example, a limit of 1024 with 200 entries at start leaves 824 free; half is 412, within
  // 16..512, so 412 echoes may wait on ARP at once.
  const std::size_t mostResolving =
      static_cast<std::size_t>(std::clamp(tableFree / 2, 16L, std::max(16L, settings_.tableLimit / 2)));
  // A raw socket's send hides the table's refusal (ENOBUFS) unless IP_RECVERR
  // is on, which it cannot be here (see EchoSocket::OpenForRange): the
  // table's own count of refusals tells instead.
  bool tableFull = false;
  std::deque<Clock::time_point> unresolved;  // when each echo that needed ARP left, oldest first
  std::size_t unsent = 0;                    // targets no echo could leave for (no route...)
  int unsentError = 0;
  int failure = 0;
  bool stopped = false;
  bool refused = false;  // the last send was refused for want of room, since refusedSince
  Clock::time_point refusedSince{};
  Clock::time_point retryAt{};
  Clock::time_point adapterCheckedAt{};
  std::array<std::uint8_t, 2048> packet{};
  pollfd fds[2] = {{socket_.Get(), POLLIN, 0}, {stop_.Get(), POLLIN, 0}};
  for (;;) {
    const Clock::time_point now = Clock::now();
    while (!unresolved.empty() && unresolved.front() + resolving <= now) unresolved.pop_front();
    Clock::time_point blockedUntil{};
    while (failure == 0 && now >= retryAt) {
      const std::optional<RangeSchedule::Target> target = schedule.Next(now);
      if (!target) break;
      const LinkAdapter* link = OnLink(target->address);
      // When the cap is reached, sending stops, and blockedUntil wakes the loop once the oldest
      // pending echo expires.
      if (link && unresolved.size() >= mostResolving) {
        blockedUntil = unresolved.front() + resolving;
        break;
      }
      // The target's index, cut to 16 bits, is the sequence number MatchReply uses to find it
      // again.
      const std::vector<std::uint8_t> request = IcmpEcho::BuildRequest(id_, static_cast<std::uint16_t>(target->index));
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_addr = target->address.ToInAddr();
      if (::sendto(socket_.Get(), request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                   sizeof to) == static_cast<ssize_t>(request.size())) {
        const Clock::time_point sent = Clock::now();
        // The pacer counts the kernel's possible ARP frames as part of this echo.
        schedule.Sent(sent, FramesPerEcho(link != nullptr, settings_));
        if (link) unresolved.push_back(sent);
        refused = false;
        continue;
      }
      const int error = errno;
      if (error == EINTR) continue;
      // The first refusal starts the clock. Only after kRefusalPatience of refusals, with no
      // success between them, does the sweep fail with that error.
      if (error == ENOBUFS || error == EAGAIN || error == ENOMEM) {
        // The neighbour table full of unresolved entries, or the socket's
        // buffer: the same target again a little later, for a while.
        if (!refused) refusedSince = now;
        refused = true;
        if (now - refusedSince >= kRefusalPatience) {
          failure = error;
        } else {
          retryAt = now + kRetryAfter;
        }
        break;
      }
      // Folded into ENETDOWN so that the final message names the adapter going down.
      if (error == ENETDOWN || error == ENODEV) {
        failure = ENETDOWN;
        break;
      }
      // No way to a target on the adapter's own network: the adapter may be gone.
      if (link && (error == ENETUNREACH || error == EHOSTUNREACH || error == EADDRNOTAVAIL) &&
          now - adapterCheckedAt >= kAdapterCheckEvery) {
        adapterCheckedAt = now;
        if (AdapterGone()) {
          failure = ENETDOWN;
          break;
        }
      }
      // For any other error, the target is given up and the loop goes on to the next.
      schedule.Passed();
      // A broadcast address of one of this computer's networks (EACCES: it
      // is no device's, and nothing is sent to it) is no loss.
      if (error != EACCES) {
        ++unsent;
        if (unsentError == 0) unsentError = error;
      }
    }
    if (const auto asked = schedule.Progress(now)) {
      events_.asked(*asked);
      // The table's full count is read again at each progress report; any change since the start
      // marks tableFull.
      const std::optional<ArpTableStats> table = ReadArpTableStats();
      if (table && tableAtStart && table->fulls != tableAtStart->fulls) tableFull = true;
    }
    if (failure != 0) break;
    Clock::time_point until;
    if (schedule.Done()) {
      // When every target has been sent, the sweep ends once the hearing time after the last send
      // has passed.
      until = schedule.LastSent() + hearing;
      if (now >= until) break;
    } else {
      // A default blockedUntil or retryAt is the clock's epoch and drops out of the max.
      until = std::max({schedule.Due(), retryAt, blockedUntil});
    }
    // Capped at kProgressEvery, so progress is still reported during long waits.
    const timespec timeout = Timeout(std::min(until - now, Clock::duration(RangeSchedule::kProgressEvery)));
    const int ready = ::ppoll(fds, 2, &timeout, nullptr);
    if (ready < 0) {
      if (errno == EINTR) continue;
      failure = errno;
      break;
    }
    // A stop is taken before any waiting replies are read.
    if (fds[1].revents != 0) {
      stopped = true;
      break;
    }
    if (fds[0].revents == 0) continue;
    for (int reads = 0; reads < RangeSchedule::kReadsPerWake; ++reads) {
      sockaddr_in from{};
      socklen_t fromLength = sizeof from;
      const ssize_t n = ::recvfrom(socket_.Get(), packet.data(), packet.size(), MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&from), &fromLength);
      // An empty queue (EAGAIN under MSG_DONTWAIT) or any other error ends this round of reads.
      if (n < 0) break;
      const std::optional<std::uint32_t> index =
          MatchReply(std::span(packet.data(), static_cast<std::size_t>(n)), raw_, from.sin_addr.s_addr,
                     schedule.Order(), schedule.Asked(), id_, raw_);
      if (!index) continue;
      const Ipv4Address address = schedule.Order()[*index];
      // Only an address that AddAddress accepts is looked up and reported.
      if (!answers.AddAddress(address)) continue;
      std::vector<MacAddress> macs;
      // Beyond a router the kernel holds no entry of the target's own.
      if (const LinkAdapter* link = OnLink(address)) {
        if (auto mac = NeighbourMac(address, link->index)) macs.push_back(*mac);
      }
      events_.answered(address, std::move(macs));
    }
  }
  // The true argument forces a final report of progress.
  if (const auto asked = schedule.Progress(Clock::now(), true)) events_.asked(*asked);
  if (const std::optional<ArpTableStats> table = ReadArpTableStats()) {
    if (tableAtStart && table->fulls != tableAtStart->fulls) tableFull = true;
  }
  // Targets that had no route are counted as not asked, along with those the schedule never
  // reached.
  const std::size_t notAsked = schedule.NotAsked() + unsent;
  const std::string adapter = plan_.adapter.empty() ? std::string("this computer") : plan_.adapter;
  // Only the first matching case speaks: a stop says nothing. Otherwise it is the adapter going
  // down, lasting refusals, another failure, table fullness seen in the counts, and targets
  // without a route, in that order.
  if (stopped) {
    events_.finished({}, notAsked, 0);
  } else if (failure == ENETDOWN) {
    events_.finished("The adapter " + adapter + " went down during the ping sweep, so " + Addresses(notAsked) +
                         " not asked and answers may be missing: bring it up, then scan again.",
                     notAsked, ENETDOWN);
  } else if (failure == ENOBUFS || failure == ENOMEM || failure == EAGAIN) {
    events_.finished("The kernel's neighbour table on " + adapter +
                         " stayed full (net.ipv4.neigh.default.gc_thresh3 is " + std::to_string(settings_.tableLimit) +
                         "), so " + Addresses(notAsked) +
                         " not asked: sweep by ARP, or at a lower rate, or raise that limit.",
                     notAsked, failure);
  } else if (failure != 0) {
    events_.finished("The ping sweep on " + adapter + " stopped (" + std::system_category().message(failure) +
                         "), so " + Addresses(notAsked) + " not asked: scan again.",
                     notAsked, failure);
  } else if (tableFull) {
    events_.finished(
        "The kernel's neighbour table was full during the ping sweep (net.ipv4.neigh.default.gc_thresh3 "
        "is " +
            std::to_string(settings_.tableLimit) +
            "), so some echoes may not have left and answers may be missing: sweep by ARP, or at a "
            "lower rate, or raise that limit.",
        notAsked, ENOBUFS);
  } else if (unsent != 0) {
    events_.finished(std::to_string(unsent) + (unsent == 1 ? " address has" : " addresses have") +
                         " no route from this computer (" + std::system_category().message(unsentError) +
                         "), so no echo was sent there: give " + adapter +
                         " an address on their network, or a route to it, or sweep by ARP.",
                     notAsked, unsentError);
  } else {
    events_.finished({}, notAsked, 0);
  }
}
