/*
 * Runs the ARP engine for a process with CAP_NET_RAW. Open builds a packet socket, an eventfd stop
 * signal and a receive thread. Ask registers a Waiter in waiters_, sends its question and collects
 * the MACs that Receive filed for that address. The destructor signals the eventfd and joins the
 * thread. Every piece of state shared between asking threads and the receiver goes through mutex_.
 */
#include "net/PacketArpEngine.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

#include "net/ArpRangeSweep.h"

namespace {
// What a packet socket reads when its adapter went down or went away.
bool LinkGone(int error) { return error == ENETDOWN || error == ENODEV || error == ENXIO; }
}  // namespace

std::unique_ptr<PacketArpEngine> PacketArpEngine::Open(const LinkAdapter& adapter, int& error) {
  std::optional<ArpSocket> socket = ArpSocket::Open(adapter, error);
  if (!socket) return nullptr;
  UniqueFd stop(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!stop.Valid()) {
    error = errno;
    return nullptr;
  }
  // Uses new rather than make_unique because the constructor is private.
  std::unique_ptr<PacketArpEngine> engine(new PacketArpEngine(std::move(*socket), std::move(stop)));
  try {
    // The thread starts only once the engine is fully built, since it reads socket_ and stop_ at
    // once; if starting fails, the engine is destroyed with no joinable thread.
    engine->receiver_ = std::thread(&PacketArpEngine::Receive, engine.get());
  } catch (const std::system_error& e) {
    // A system_error carrying a zero code still reports a failure, as EAGAIN.
    error = e.code().value() != 0 ? e.code().value() : EAGAIN;
    return nullptr;
  }
  error = 0;
  return engine;
}

std::unique_ptr<RangeSweep> PacketArpEngine::SweepRange(const LinkAdapter& adapter, const RangeSweep::Plan& plan,
                                                        RangeSweep::Events events, int& error) {
  std::optional<ArpSocket> socket = ArpSocket::Open(adapter, error);
  if (!socket) return nullptr;
  return ArpRangeSweep::Start(std::move(*socket), plan, std::move(events), error);
}

PacketArpEngine::PacketArpEngine(ArpSocket socket, UniqueFd stop)
    : socket_(std::move(socket)), stop_(std::move(stop)) {}

PacketArpEngine::~PacketArpEngine() {
  if (receiver_.joinable()) {
    const std::uint64_t one = 1;
    // An eventfd write of 1 fails only when the counter would overflow.
    [[maybe_unused]] const ssize_t written = write(stop_.Get(), &one, sizeof one);
    receiver_.join();
  }
}

void PacketArpEngine::Receive() {
  pollfd fds[2] = {{socket_.Fd(), POLLIN, 0}, {stop_.Get(), POLLIN, 0}};
  for (;;) {
    const int ready = poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      const std::lock_guard lock(mutex_);
      // Only the first read error is kept for Finish; the receiver then stops, so later questions
      // hear nothing.
      if (readError_ == 0) readError_ = errno;
      return;
    }
    if (fds[1].revents != 0) return;
    if (fds[0].revents == 0) continue;
    // Every reply waiting is read; a refused frame ends the round, and the next
    // poll comes back at once if more are queued.
    for (;;) {
      int error = 0;
      const std::optional<ArpFrame::Reply> reply = socket_.Receive(error);
      if (error != 0) {
        const std::lock_guard lock(mutex_);
        // A lost link is counted rather than kept as a read error, so each Ask can tell whether it
        // happened during its own question.
        if (LinkGone(error)) {
          ++linkLosses_;
          linkError_ = error;
        } else if (readError_ == 0) {
          readError_ = error;
        }
      }
      if (!reply) break;
      const std::lock_guard lock(mutex_);
      // Several Asks for one address can wait at once, hence the multimap: each of them gets the
      // MAC.
      const auto [begin, end] = waiters_.equal_range(reply->address);
      for (auto it = begin; it != end; ++it) {
        std::vector<MacAddress>& macs = it->second->macs;
        // Duplicates are skipped, and each question keeps at most kMaxMacs distinct MACs.
        if (macs.size() < kMaxMacs && std::find(macs.begin(), macs.end(), reply->mac) == macs.end()) {
          macs.push_back(reply->mac);
        }
      }
    }
  }
}

bool PacketArpEngine::Heard(const Waiter& waiter) {
  const std::lock_guard lock(mutex_);
  return !waiter.macs.empty();
}

ArpEngine::Answer PacketArpEngine::Ask(std::uint32_t target) {
  const Ipv4Address address = Ipv4Address::FromHostOrder(target);
  Waiter waiter;
  std::multimap<Ipv4Address, Waiter*>::iterator entry;
  unsigned linkLosses = 0;
  {
    const std::lock_guard lock(mutex_);
    entry = waiters_.emplace(address, &waiter);
    linkLosses = linkLosses_;
  }
  Answer answer;
  // The whole hearing is timed from the first question, every try included.
  const auto start = std::chrono::steady_clock::now();
  for (int attempt = 0; attempt < kTries && answer.error == 0; ++attempt) {
    // Later tries resend only while nothing has been heard; try n sleeps until start +
    // kWaitMs*(n+1), so the last try ends kTries*kWaitMs after start, however long each send took.
    if (attempt == 0 || !Heard(waiter)) answer.error = socket_.Ask(address);
    if (answer.error == 0) std::this_thread::sleep_until(start + std::chrono::milliseconds(kWaitMs * (attempt + 1)));
  }
  const std::lock_guard lock(mutex_);
  // The waiter is erased under the lock before it goes out of scope, so the receiver never writes
  // into a destroyed Waiter.
  waiters_.erase(entry);
  answer.macs = std::move(waiter.macs);
  // The link went away while the question was out, before anyone answered:
  // not asked, rather than silence.
  if (answer.error == 0 && answer.macs.empty() && linkLosses_ != linkLosses) answer.error = linkError_;
  return answer;
}

std::string PacketArpEngine::Finish() {
  int error;
  {
    const std::lock_guard lock(mutex_);
    // Clearing the error means each read failure is reported only once.
    error = std::exchange(readError_, 0);
  }
  if (error == 0) return {};
  return "Answers on " + socket_.Adapter().name + " could not be read (" + std::system_category().message(error) +
         "), so devices may be missing from the list: scan again.";
}
