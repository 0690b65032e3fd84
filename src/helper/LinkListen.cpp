#include "helper/LinkListen.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "helper/ArpSweep.h"
#include "link/ArpFrame.h"
#include "link/DhcpClientMessage.h"
#include "link/FactoryAddresses.h"
#include "link/Icmpv6Echo.h"
#include "link/LldpFrame.h"

namespace {

using Clock = std::chrono::steady_clock;
using Kind = LinkListenProtocol::Line::Kind;

constexpr std::uint16_t kEtherArp = 0x0806;
constexpr std::uint16_t kEtherIpv4 = 0x0800;
constexpr std::uint16_t kEtherIpv6 = 0x86DD;
constexpr std::uint16_t kEtherLldp = 0x88CC;
// Caps the frames read per wake, so a flood cannot starve the send schedule.
constexpr int kFramesPerWake = 256;

bool Transient(int error) { return error == ENOBUFS || error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }
bool LinkGone(int error) { return error == ENETDOWN || error == ENXIO || error == ENODEV; }

// Loops over partial writes and restarts on EINTR, so text reaches fd whole or the call returns
// false.
bool WriteWhole(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// due is the earliest time the frame may go out. factory marks frames that count against
// kMaxFactoryFrames and that schedule round two.
struct Pending {
  Clock::time_point due;
  std::vector<std::uint8_t> frame;
  bool factory = false;
};

// The buffer is sized for the largest ARP frame and trimmed to the length BuildRequest reports.
std::vector<std::uint8_t> ArpRequest(const MacAddress& own, Ipv4Address sender, Ipv4Address target) {
  std::vector<std::uint8_t> frame(ArpFrame::kFrameSize);
  frame.resize(ArpFrame::BuildRequest(frame, own, sender, target));
  return frame;
}

}  // namespace

LinkListen::Result LinkListen::Run(std::string& error) {
  const LinkAdapter& adapter = socket_.Adapter();
  const MacAddress& own = adapter.mac;
  const auto pace = std::chrono::milliseconds(LinkListenProtocol::kFramePaceMs);
  const Clock::time_point start = Clock::now();
  const Clock::time_point sendingEnds = start + std::chrono::milliseconds(LinkListenProtocol::kMaxSendingMs);
  // The echo identifier is the low 16 bits of the process id. Replies are matched against it in
  // hear.
  const std::uint16_t identifier = static_cast<std::uint16_t>(getpid());
  factoryFrames_ = 0;

  LinkListenProtocol::Heard heard;
  // A line is written once per device and evidence, and no more than the
  // protocol's bound of them: a flood of forged frames costs bounded output.
  const auto say = [&](const LinkListenProtocol::Line& line, const std::string& text) {
    // When Take's result is not empty, nothing is written and say still reports success. Only a
    // failed write returns false, which callers turn into kOutputClosed.
    if (!heard.Take(line).empty()) return true;
    return WriteWhole(out_, text);
  };

  std::vector<Pending> pending;
  if (arguments_.echo6) {
    if (adapter.linkLocal) {
      // Two echo requests with sequence 1 and 2, the second due kEchoRepeatMs after the first.
      for (std::uint16_t sequence = 1; sequence <= 2; ++sequence) {
        pending.push_back({start + (sequence - 1) * std::chrono::milliseconds(LinkListenProtocol::kEchoRepeatMs),
                           Icmpv6Echo::BuildAllNodesRequest(own, *adapter.linkLocal, identifier, sequence), false});
      }
    } else {
      // Without a link-local address no echo can be sent, so the part is reported unavailable
      // instead.
      LinkListenProtocol::Line line;
      line.kind = Kind::kUnavailable;
      line.part = "echo6";
      if (!say(line, LinkListenProtocol::UnavailableLine("echo6"))) return kOutputClosed;
    }
  }

  // The factory probe's state: what was asked, who answered for which address.
  std::set<std::uint32_t> factories, insiders;
  std::set<std::uint32_t> answered;                // any ARP from one of those as its sender
  std::map<std::uint32_t, Ipv4Address> askedFrom;  // round 2: factory -> the sender it was asked from
  LinkAdapter probeAsker = adapter;                // replies to a probe name 0.0.0.0 as their target
  probeAsker.networks.clear();
  int roundOneLeft = 0;
  // When the second round is due; max: not (or no longer) planned.
  Clock::time_point roundTwoAt = Clock::time_point::max();
  bool roundTwoPlanned = false;
  if (arguments_.factory) {
    const auto all = FactoryAddresses::All();
    // With no factory addresses, an unavailable line is written and the probe goes on with nothing
    // to ask.
    if (all.empty()) {
      LinkListenProtocol::Line line;
      line.kind = Kind::kUnavailable;
      line.part = "factory";
      if (!say(line, LinkListenProtocol::UnavailableLine("factory"))) return kOutputClosed;
    }
    std::vector<Ipv4Address> asked(all.begin(), all.end());
    for (const Ipv4Address factory : all) factories.insert(factory.HostOrder());
    // An inside sender that is itself a factory address is asked once, as one.
    for (const Ipv4Address factory : all) {
      const Ipv4Address inside = FactoryAddresses::InsideSender(factory);
      // insert's second member is false for a duplicate, so each inside sender is queued once
      // however many factory addresses share it.
      if (!factories.contains(inside.HostOrder()) && insiders.insert(inside.HostOrder()).second)
        asked.push_back(inside);
    }
    for (const Ipv4Address target : asked) {
      // Round one alone never queues more than kMaxFactoryFrames frames.
      if (roundOneLeft >= LinkListenProtocol::kMaxFactoryFrames) break;
      // Nobody else should answer for the adapter's own address; asking would only announce it.
      if (adapter.Owns(target)) continue;
      // All of round one is due at start with sender 0.0.0.0. The pace alone spaces the frames
      // out.
      pending.push_back({start, ArpRequest(own, Ipv4Address(), target), true});
      ++roundOneLeft;
    }
  }

  // The second round: each factory address nobody answered, asked from inside
  // its network, when nobody holds the inside sender.
  const auto roundTwo = [&](Clock::time_point due) {
    int frames = 0;
    for (const std::uint32_t factory : factories) {
      // Round two shares the frame budget with what has already gone out: factoryFrames_ plus the
      // frames queued in this call stay below kMaxFactoryFrames.
      if (factoryFrames_ + frames >= LinkListenProtocol::kMaxFactoryFrames) break;
      const Ipv4Address target = Ipv4Address::FromHostOrder(factory);
      if (answered.contains(factory) || adapter.Owns(target)) continue;
      // The adapter's own sender for the target is used when it has one. Otherwise the inside
      // sender is used, unless that address has sent ARP itself or belongs to the adapter.
      Ipv4Address sender = adapter.SenderFor(target);
      if (sender.IsZero()) {
        sender = FactoryAddresses::InsideSender(target);
        if (answered.contains(sender.HostOrder()) || adapter.Owns(sender)) continue;
      }
      // Remembered so that hear can check a reply against the sender this address was asked from.
      askedFrom[factory] = sender;
      pending.push_back({due, ArpRequest(own, sender, target), true});
      ++frames;
    }
  };

  std::array<std::uint8_t, LinkListenSocket::kMaxFrame> frame{};
  const auto hear = [&](std::span<const std::uint8_t> bytes) -> bool {
    // Frames shorter than an Ethernet header are ignored. Bytes 6 to 11 are the source MAC, and
    // the adapter's own frames are ignored too.
    if (bytes.size() < 14) return true;
    if (MacAddress(bytes.subspan<6, 6>()) == own) return true;
    // The EtherType sits big-endian in bytes 12 and 13.
    const std::uint16_t type = static_cast<std::uint16_t>(bytes[12] << 8 | bytes[13]);
    LinkListenProtocol::Line line;
    if (type == kEtherArp) {
      const auto arp = ArpFrame::ParseHeard(bytes);
      if (!arp) return true;
      const std::uint32_t address = arp->address.HostOrder();
      // Only the addresses the probe asks about are remembered: a flood from
      // forged senders costs no memory.
      if (factories.contains(address) || insiders.contains(address)) answered.insert(address);
      bool fromFactory = false;
      if (factories.contains(address)) {
        // A factory address counts as a factory only when the frame parses as a reply to the probe
        // asker. For an address asked in round two, it also counts when the frame parses as a
        // reply to an asker holding the round-two sender in a /24, used when the adapter has no
        // sender of its own. Anything else becomes a plain ARP line.
        fromFactory = ArpFrame::ParseReply(bytes, probeAsker).has_value();
        if (!fromFactory && askedFrom.contains(address)) {
          LinkAdapter insideAsker = adapter;
          if (adapter.SenderFor(arp->address).IsZero()) insideAsker.networks = {{askedFrom[address], 24}};
          fromFactory = ArpFrame::ParseReply(bytes, insideAsker).has_value();
        }
      }
      line.kind = fromFactory ? Kind::kFactory : Kind::kArp;
      line.address = address;
      line.mac = arp->mac;
      return say(line, fromFactory ? LinkListenProtocol::FactoryLine(address, arp->mac)
                                   : LinkListenProtocol::ArpLine(address, arp->mac));
    }
    if (type == kEtherIpv6) {
      // Echo replies are looked at only when echo requests were asked for and could be sent.
      if (!arguments_.echo6 || !adapter.linkLocal) return true;
      const auto reply = Icmpv6Echo::ParseReply(bytes, own, identifier);
      if (!reply) return true;
      line.kind = Kind::kEcho6;
      line.ipv6 = reply->source;
      line.mac = reply->mac;
      return say(line, LinkListenProtocol::Echo6Line(reply->source, reply->mac));
    }
    if (type == kEtherIpv4) {
      const auto dhcp = DhcpClientMessage::Parse(bytes);
      if (!dhcp) return true;
      line.kind = Kind::kDhcp;
      line.mac = dhcp->mac;
      line.address = dhcp->address;
      return say(line, LinkListenProtocol::DhcpLine(dhcp->mac, dhcp->address, dhcp->hostName, dhcp->vendorClass));
    }
    if (type == kEtherLldp) {
      const auto lldp = LldpFrame::Parse(bytes);
      if (!lldp) return true;
      line.kind = Kind::kLldp;
      line.mac = lldp->mac;
      line.address = lldp->managementAddress;
      return say(line, LinkListenProtocol::LldpLine(lldp->mac, lldp->managementAddress, lldp->systemName,
                                                    lldp->systemDescription));
    }
    return true;
  };

  const Clock::time_point listenEnds = start + std::chrono::milliseconds(arguments_.durationMs);
  // Starting one pace before start lets the first frame go out at once.
  Clock::time_point lastSent = start - pace;
  for (;;) {
    const Clock::time_point now = Clock::now();
    Clock::time_point next = Clock::time_point::max();

    // Round two is queued once, on the first pass at or after its time, with every frame due
    // immediately.
    if (now >= roundTwoAt) {
      roundTwoAt = Clock::time_point::max();
      roundTwo(now);
    }
    next = std::min(next, roundTwoAt);

    if (!pending.empty()) {
      const auto first = std::min_element(pending.begin(), pending.end(),
                                          [](const Pending& a, const Pending& b) { return a.due < b.due; });
      // The earliest-due frame waits at least one pace after the last send. If the pace were 20
      // ms, three frames due at start would leave at 0, 20 and 40 ms.
      const Clock::time_point sendAt = std::max(first->due, lastSent + pace);
      if (sendAt > sendingEnds) {
        // Never reached on a working machine; the run's life is bounded by it.
        pending.clear();
        roundTwoAt = Clock::time_point::max();
      } else if (now >= sendAt) {
        // Nobody would read what it brings: send nothing more.
        if (ArpSweep::OutputGone(out_)) return kOutputClosed;
        const int sent = socket_.Send(first->frame);
        if (sent != 0 && !Transient(sent)) {
          error = "cannot send on " + arguments_.interface + ": " + std::strerror(sent);
          return LinkGone(sent) ? kLinkLost : kFailed;
        }
        // Pacing counts from the moment of this send.
        lastSent = now;
        if (first->factory) {
          ++factoryFrames_;
          // When the last frame of round one leaves, round two is set for kFactoryRoundGapMs
          // later. roundTwoPlanned keeps that from happening more than once.
          if (--roundOneLeft == 0 && !roundTwoPlanned) {
            roundTwoPlanned = true;
            roundTwoAt = now + std::chrono::milliseconds(LinkListenProtocol::kFactoryRoundGapMs);
          }
        }
        pending.erase(first);
        // After a send, the loop starts over without polling, so deadlines are recomputed before
        // anything else is sent.
        continue;
      } else {
        next = std::min(next, sendAt);
      }
    }

    // The run lasts at least durationMs, and at least kAnswerWaitMs past the last send, so late
    // answers to the last probe are still heard.
    const Clock::time_point ends =
        std::max(listenEnds, lastSent + std::chrono::milliseconds(LinkListenProtocol::kAnswerWaitMs));
    // The run ends only when nothing is queued, round two is not pending, and the listening time
    // is over.
    if (pending.empty() && roundTwoAt == Clock::time_point::max() && now >= ends) break;
    next = std::min(next, ends);

    int timeoutMs = 0;
    if (next > now) timeoutMs = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(next - now).count());
    pollfd fds[2] = {{socket_.Fd(), POLLIN, 0}, {out_, 0, 0}};
    const int ready = poll(fds, 2, timeoutMs);
    if (ready < 0) {
      if (errno == EINTR) continue;
      error = std::string("cannot wait for frames: ") + std::strerror(errno);
      return kFailed;
    }
    // Output gone while waiting: stop before hearing any more.
    if (fds[1].revents & (POLLERR | POLLHUP)) return kOutputClosed;
    if (!(fds[0].revents & (POLLIN | POLLERR))) continue;
    for (int frames = 0; frames < kFramesPerWake; ++frames) {
      int receiveError = 0;
      // An empty result with errno zero or a transient error ends the batch. Any other error ends
      // the run.
      const auto size = socket_.Receive(frame, receiveError);
      if (!size) {
        if (receiveError != 0 && !Transient(receiveError)) {
          error = std::string("cannot read frames: ") + std::strerror(receiveError);
          return LinkGone(receiveError) ? kLinkLost : kFailed;
        }
        break;
      }
      // The size is capped at the buffer, so hear never reads past it.
      if (!hear(std::span<const std::uint8_t>(frame.data(), std::min(*size, frame.size())))) return kOutputClosed;
    }
  }
  // The done line is written last. If it cannot be written, the run ends as kOutputClosed.
  return WriteWhole(out_, LinkListenProtocol::DoneLine()) ? kDone : kOutputClosed;
}
