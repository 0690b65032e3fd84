/*
 * Runs the link listener helper for a discovery run and turns each line it reports into either a
 * DeviceSighting for the sink or a note for the person. The helper's callbacks run on its reader
 * thread: Post queues their items under the mutex and writes to the eventfd, whose notifier calls
 * DeliverAll on the controller's thread to drain the queue. Each Stop increments generation_, and
 * Start begins with a Stop. Each delivered item is checked against generation_, so lines from an
 * earlier run never reach the sink of a later one. When the helper's run ends, the sink's Idle is
 * called.
 */
#include "discovery/LinkListeningMethod.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <utility>

#include "base/Ipv4Address.h"
#include "base/UntrustedText.h"
#include "discovery/DiscoverySink.h"
#include "link/LinkAdapter.h"
#include "link/LinkListenProtocol.h"
#include "net/HelperLinkListener.h"

namespace {

// These are the fields a sighting of this method can fill, as Read sets them: Name and Details
// from DHCP and LLDP, Ipv6 from the echo, and the method names.
constexpr std::array kTells{DeviceField::Name, DeviceField::Details, DeviceField::Ipv6, DeviceField::Methods};

constexpr const char* kNoLinkLocal = "The IPv6 echo could not run: the adapter has no IPv6 link-local address";
constexpr const char* kNoFactory = "The factory addresses could not be asked on this adapter";

std::string Dotted(std::uint32_t address) { return Ipv4Address::FromHostOrder(address).Text(); }

// What one line of the helper says, as a sighting; a note instead for a part
// that could not run.
std::pair<DeviceSighting, std::string> Read(const LinkListenProtocol::Line& line) {
  using Kind = LinkListenProtocol::Line::Kind;
  DeviceSighting sighting;
  // A part that could not run carries no device: the echo6 part gives the link-local note, any
  // other part gives the factory note, and the sighting stays empty.
  if (line.kind == Kind::kUnavailable) return {sighting, line.part == "echo6" ? kNoLinkLocal : kNoFactory};
  sighting.mac = line.mac.Text();
  switch (line.kind) {
    case Kind::kArp:
      // A zero address leaves ipv4 unset; the sighting still carries the MAC.
      if (line.address != 0) sighting.ipv4 = Dotted(line.address);
      sighting.facts.AddMethod("ARP heard");
      break;
    case Kind::kFactory:
      sighting.ipv4 = Dotted(line.address);
      sighting.facts.AddMethod("Factory address");
      break;
    case Kind::kEcho6:
      sighting.ipv6 = line.ipv6.Text();
      sighting.facts.AddMethod("IPv6 echo");
      break;
    case Kind::kDhcp: {
      if (line.address != 0) sighting.ipv4 = Dotted(line.address);
      sighting.facts.Set(DeviceField::Name, UntrustedText::Clean(line.name));
      const std::string vendorClass = UntrustedText::Clean(line.description);
      // An empty vendor class adds no Details, so "DHCP vendor class " never appears with nothing
      // after it.
      if (!vendorClass.empty()) sighting.facts.Set(DeviceField::Details, "DHCP vendor class " + vendorClass);
      sighting.facts.AddMethod("DHCP");
      break;
    }
    case Kind::kLldp:
      if (line.address != 0) sighting.ipv4 = Dotted(line.address);
      sighting.facts.Set(DeviceField::Name, UntrustedText::Clean(line.name));
      sighting.facts.Set(DeviceField::Details, UntrustedText::Clean(line.description));
      sighting.facts.AddMethod("LLDP");
      break;
    default:
      // Any other kind gives an empty sighting and no note; Heard passes a sighting to the sink
      // only when it is not Empty.
      return {DeviceSighting{}, {}};
  }
  return {sighting, {}};
}

}  // namespace

LinkListeningMethod::LinkListeningMethod(Options options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      listener_(std::make_unique<HelperLinkListener>(options_.helperPath)),
      wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  // Without an eventfd there is no notifier; Start then refuses to run and leaves a note instead.
  if (wakeFd_ < 0) return;
  wakeNotifier_ = new QSocketNotifier(static_cast<qintptr>(wakeFd_), QSocketNotifier::Read, this);
  connect(wakeNotifier_, &QSocketNotifier::activated, this, &LinkListeningMethod::DeliverAll);
}

LinkListeningMethod::~LinkListeningMethod() {
  Stop();
  delete wakeNotifier_;
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

std::span<const DeviceField> LinkListeningMethod::Tells() const { return kTells; }

std::string LinkListeningMethod::Unavailable(const DiscoveryPlan& plan) const {
  if (!plan.discover) return {};
  if (plan.adapter.empty()) return "no adapter chosen to listen on";
  std::string error;
  if (!LinkAdapter::Find(plan.adapter, error)) return UntrustedText::Escaped(error, 120);
  return options_.helperPath.empty() ? HelperLinkListener::Unavailable()
                                     : HelperLinkListener::Unavailable(options_.helperPath);
}

void LinkListeningMethod::Start(const DiscoveryPlan& plan, DiscoverySink& sink) {
  Stop();
  notes_.clear();
  if (!plan.discover) return;
  sink_ = &sink;
  LinkListenProtocol::Arguments arguments;
  arguments.interface = plan.adapter;
  // A plan's listenMs outside the helper's accepted range is moved to the nearest end of that
  // range.
  arguments.durationMs =
      std::clamp(plan.listenMs, LinkListenProtocol::kMinDurationMs, LinkListenProtocol::kMaxDurationMs);
  arguments.factory = options_.factory;
  arguments.echo6 = options_.echo6;
  // This is read after Stop's increment, so the callbacks tag their items with this run's
  // generation.
  const unsigned generation = generation_;
  std::string error;
  if (wakeFd_ < 0) {
    notes_.push_back("Nobody listened on the link: no event descriptor could be had.");
    return;
  }
  // Both callbacks run on the helper's reader thread, so they only build Items and Post them;
  // nothing touches the sink from there.
  running_ = listener_->Start(
      arguments,
      [this, generation](const LinkListenProtocol::Line& line) {
        auto [sighting, note] = Read(line);
        Post({generation, std::move(sighting), std::move(note), false});
      },
      [this, generation](std::string problem) {
        Post({generation, {}, std::move(problem), true});
      },
      error);
  // A failed start leaves running_ false, so Busy reports false and no Idle will follow.
  if (!running_) notes_.push_back("Nobody listened on the link: " + error + ".");
}

void LinkListeningMethod::Post(Item item) {
  {
    std::lock_guard lock(mutex_);
    inbox_.push_back(std::move(item));
  }
  // The eventfd adds 1 for each post, and a single read returns the sum and resets it to zero; so
  // several posts made before the event loop runs wake DeliverAll only once, and that one call
  // drains them all.
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
}

void LinkListeningMethod::DeliverAll() {
  std::uint64_t count = 0;
  // Reading resets the counter, so the notifier stays quiet until the next Post; the count itself
  // is not needed, because the whole inbox is taken.
  [[maybe_unused]] const ssize_t read = ::read(wakeFd_, &count, sizeof count);
  std::deque<Item> items;
  {
    std::lock_guard lock(mutex_);
    // The swap takes the inbox under the lock and leaves it empty, so the sink calls run without
    // holding the mutex and a Post from the reader thread never waits on them.
    items.swap(inbox_);
  }
  const unsigned generation = generation_;
  for (const Item& item : items) {
    // A sink call may stop this run, or begin the next.
    if (generation != generation_) return;
    if (item.ended) {
      Ended(item.generation, item.note);
    } else {
      Heard(item.generation, item.sighting, item.note);
    }
  }
}

void LinkListeningMethod::Stop() {
  // Bumping the generation first makes every item the old listener has queued, or will still
  // queue, stale before the listener is stopped.
  ++generation_;
  listener_->Stop();
  running_ = false;
  sink_ = nullptr;
}

void LinkListeningMethod::Heard(unsigned generation, const DeviceSighting& sighting, const std::string& note) {
  // Items from an older run, and items arriving after Stop has cleared the sink, are dropped here.
  if (generation != generation_ || !sink_) return;
  if (!note.empty()) {
    notes_.push_back(note);
    return;
  }
  if (!sighting.Empty()) sink_->Found(*this, sighting);
}

void LinkListeningMethod::Ended(unsigned generation, const std::string& problem) {
  if (generation != generation_ || !sink_) return;
  if (!problem.empty()) notes_.push_back(problem);
  // running_ is cleared before Idle, so the sink already sees Busy as false when it is told.
  running_ = false;
  // The sink may stop us, or begin a run again, from inside Idle.
  DiscoverySink* sink = sink_;
  sink->Idle(*this);
}
