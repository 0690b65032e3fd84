// The range engines' figures in a lab of the program's own (as root; the lab
// is built and entered before anything is sent, and nothing is sent from the
// host namespace): for each sweep the wall time from start to finished, the
// time it is held to (the frames at the rate, plus the hearing), the
// addresses that answered, the frames this computer put on the cable (ARP
// requests and echoes, counted by a packet socket) and the most of them in
// any one second, and the process's peak RSS so far. arp-scan, when
// installed, sweeps the same ranges in the same lab for comparison.
#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "FrameCapture.h"
#include "link/FramePacer.h"
#include "link/LinkAdapter.h"
#include "net/EchoRangeSweep.h"
#include "net/PacketArpEngine.h"
#include "support/LabSession.h"

namespace {
using Clock = std::chrono::steady_clock;

struct Case {
  const char* method;  // "arp" or "ping"
  const char* range;
  int rate;
};

struct Outcome {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  std::size_t answered = 0;
  std::string problem;
  std::size_t notAsked = 0;
};

long PeakRssKiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

bool Run(const Case& c) {
  if (std::system("ip neigh flush all >/dev/null 2>&1") != 0) std::fprintf(stderr, "neighbour flush failed\n");
  std::string error;
  RangeSweep::Plan plan;
  plan.adapter = "eth0";
  plan.rate = c.rate;
  plan.targets = Ipv4RangeList::Parse(c.range, error).value_or(Ipv4RangeList());
  plan.skip = {*Ipv4Address::Parse(LabSession::Topology().computer.address)};
  const bool arp = std::string(c.method) == "arp";
  if (!arp) plan.waitMs = EchoRangeSweep::kHearingMs;
  Outcome outcome;
  RangeSweep::Events events;
  events.answered = [&](Ipv4Address, const std::vector<MacAddress>&) {
    const std::lock_guard lock(outcome.mutex);
    ++outcome.answered;
  };
  events.asked = [](std::size_t) {};
  events.finished = [&](std::string problem, std::size_t notAsked, int) {
    const std::lock_guard lock(outcome.mutex);
    outcome.finished = true;
    outcome.problem = std::move(problem);
    outcome.notAsked = notAsked;
    outcome.done.notify_all();
  };
  FrameCapture wire("eth0", [](std::span<const std::uint8_t> frame) {
    return FrameCapture::IsArpRequest(frame) || FrameCapture::IsIcmpEchoRequest(frame);
  });
  const auto start = Clock::now();
  std::unique_ptr<RangeSweep> sweep;
  if (arp) {
    const std::optional<LinkAdapter> adapter = LinkAdapter::Find("eth0", error);
    int socketError = 0;
    if (adapter) sweep = PacketArpEngine::SweepRange(*adapter, plan, events, socketError);
  } else {
    sweep = EchoRangeSweep::Start(plan, events, error);
  }
  if (!sweep) {
    std::printf("%-5s %-28s %5d/s  could not start: %s\n", c.method, c.range, c.rate, error.c_str());
    return false;
  }
  {
    std::unique_lock lock(outcome.mutex);
    outcome.done.wait(lock, [&] { return outcome.finished; });
  }
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  sweep.reset();
  // The frames the pacer is charged: one per ARP request; for ping, each
  // echo on the computer's own network with the kernel's ARP requests for it.
  std::size_t charged = 0;
  const std::optional<LinkAdapter> adapter = LinkAdapter::Find("eth0", error);
  for (std::uint32_t k = 0; k < plan.targets.Count(); ++k) {
    const Ipv4Address target = plan.targets.At(k);
    if (target == plan.skip.front()) continue;
    charged += arp ? 1
                   : static_cast<std::size_t>(EchoRangeSweep::FramesPerEcho(adapter && adapter->Holds(target),
                                                                            EchoRangeSweep::NeighbourSettings{}));
  }
  const double heldTo = std::chrono::duration<double>(FramePacer::Span(charged, c.rate)).count() + plan.waitMs / 1000.0;
  const auto frames = wire.Times();
  std::printf(
      "%-5s %-28s %5d/s  %6u targets  %7.2f s (charged frames at the rate + hearing: %.2f s)  %3zu answered  "
      "%6zu frames, at most %5zu in one second  peak RSS %ld KiB%s%s\n",
      c.method, c.range, c.rate, plan.targets.Count(), took, heldTo, outcome.answered, frames.size(),
      FrameCapture::MostInOneSecond(frames), PeakRssKiB(),
      outcome.problem.empty() ? "" : "  problem: ", outcome.problem.c_str());
  return true;
}

void Peer(const std::string& range, const std::string& options) {
  if (std::system("command -v arp-scan >/dev/null 2>&1") != 0) return;
  if (std::system("ip neigh flush all >/dev/null 2>&1") != 0) return;
  const std::string command = "arp-scan -q -I eth0 " + options + " " + range + " >/dev/null 2>&1";
  const auto start = Clock::now();
  const int status = std::system(command.c_str());
  std::printf("arp-scan %s %s: %.2f s (exit %d)\n", options.c_str(), range.c_str(),
              std::chrono::duration<double>(Clock::now() - start).count(), status);
}
}  // namespace

int main(int argc, char** argv) {
  if (!LabSession::IsRoot()) {
    std::fprintf(stderr, "bench_range_engines: needs root (it builds a lab of network namespaces)\n");
    return 77;
  }
  const bool full = argc > 1 && std::string(argv[1]) == "--full";
  std::string failure;
  const std::unique_ptr<LabSession> lab = LabSession::UpAndEnter(failure);
  if (!lab) {
    std::fprintf(stderr, "bench_range_engines: no lab: %s\n", failure.c_str());
    return 1;
  }
  std::vector<Case> cases = {{"arp", "10.77.0.0/20", 500},
                             {"arp", "10.77.0.0/16", 5000},
                             {"ping", "10.77.0.0/24,10.78.0.0/22", 500},
                             {"ping", "10.77.0.0/24,10.78.0.0/22", 5000}};
  if (full) cases.push_back({"arp", "10.77.0.0/16", 500});
  bool ok = true;
  for (const Case& c : cases) ok = Run(c) && ok;
  Peer("10.77.0.0/20", "");
  Peer("10.77.0.0/20", "--retry=1");
  if (full) Peer("10.77.0.0/16", "");
  return ok ? 0 : 1;
}
