#include "helper/AdapterLock.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <thread>

#include "link/ArpHelperProtocol.h"

namespace {
using Clock = std::chrono::steady_clock;

// Between two tries while every claim is taken: short beside a 400 ms
// look-up, and a few hundred system calls a second at most per waiter.
constexpr auto kRetry = std::chrono::milliseconds(25);

// 0 when fd now holds name, else the errno (EADDRINUSE: another holds it).
int Bind(int fd, const std::string& name) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // An abstract name: a NUL, then the name's bytes, and no NUL after them.
  if (name.size() + 1 > sizeof address.sun_path) return ENAMETOOLONG;
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return ::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 ? 0 : errno;
}
}  // namespace

std::string AdapterLock::Name(int adapter, Kind kind, int slot) {
  std::string name = "vantrel-arp-helper/adapter-" + std::to_string(adapter);
  return kind == Kind::kSweep ? name + "/sweep" : name + "/look-up-" + std::to_string(slot);
}

std::optional<AdapterLock> AdapterLock::Take(int adapter, Kind kind, Clock::time_point deadline, int& error) {
  const int slots = kind == Kind::kSweep ? 1 : ArpHelperProtocol::kMaxLookUps;
  // Look-ups start at a slot of their own, so that many at once do not all
  // queue for the first.
  const int first = kind == Kind::kSweep ? 0 : static_cast<int>(::getpid() % slots);
  for (;;) {
    // A socket binds once: a fresh one for every round.
    UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!fd.Valid()) {
      error = errno;
      return std::nullopt;
    }
    for (int n = 0; n < slots; ++n) {
      error = Bind(fd.Get(), Name(adapter, kind, (first + n) % slots));
      if (error == 0) return AdapterLock(std::move(fd));
      if (error != EADDRINUSE) return std::nullopt;
    }
    if (Clock::now() + kRetry > deadline) {
      error = EBUSY;
      return std::nullopt;
    }
    std::this_thread::sleep_for(kRetry);
  }
}
