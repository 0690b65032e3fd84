// vantrel-arp-helper: the one program of Vantrel that may use CAP_NET_RAW
// (installed with cap_net_raw+ep), so that neither the window nor
// vantrel-scan needs it. It asks "who has" for up to one /24 on one Ethernet
// adapter (ArpSweep), or once for each address of a range of up to a /16 at a
// bounded rate (--range, RangeArpSweep), and writes what it hears on standard
// output (ArpHelperProtocol's lines); with --listen it listens on the adapter for a
// discovery run instead (LinkListenProtocol's lines, see LinkListen). It keeps CAP_NET_RAW alone only until its packet
// socket is open, then gives up every capability: the sweep, which reads
// frames anyone on the link can send, runs with no privilege. Its whole life
// is bounded by what its arguments imply (ArpHelperProtocol::LifetimeMs), and
// it sends nothing nobody would read: standard output is checked before the
// socket is opened and before every request. One sweep asks on an adapter at
// a time (AdapterLock); another waits for it a few seconds, then gives up.
// Exit codes are ArpHelperProtocol's: 0 done; 1 a failure (a socket, a send,
// giving up the capability); 2 an argument refused, nothing sent; 3 no packet
// socket (no CAP_NET_RAW); 4 standard output gone (nothing sent after); 5 its
// lifetime ran out; 6 another sweep held the adapter, nothing sent; 7 the
// adapter went down or away during the sweep.
#include <fcntl.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/UntrustedText.h"
#include "helper/AdapterLock.h"
#include "helper/ArpSweep.h"
#include "helper/HelperPrivileges.h"
#include "helper/LinkListen.h"
#include "helper/RangeArpSweep.h"
#include "link/ArpHelperProtocol.h"
#include "link/ArpSocket.h"
#include "link/LinkAdapter.h"
#include "link/LinkListenProtocol.h"
#include "link/LinkListenSocket.h"

namespace {

int Fail(int code, const std::string& line) {
  std::fprintf(stderr, "vantrel-arp-helper: %s\n", line.c_str());
  return code;
}

constexpr char kOutlived[] = "vantrel-arp-helper: ended: it outlived what its arguments allow (stuck writing?)\n";

// Async-signal-safe: one write, then the exit code.
void Outlived(int) {
  [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, kOutlived, sizeof kOutlived - 1);
  _exit(ArpHelperProtocol::kExitTimedOut);
}

// Ends the process with kExitTimedOut once milliseconds have passed, wherever
// it is then: a write to a reader that never reads blocks for good otherwise.
bool BoundLife(long milliseconds, std::string& error) {
  struct sigaction action {};
  action.sa_handler = Outlived;
  if (sigemptyset(&action.sa_mask) != 0 || sigaction(SIGALRM, &action, nullptr) != 0) {
    error = std::string("cannot bound its lifetime: ") + std::strerror(errno);
    return false;
  }
  itimerval timer{};
  timer.it_value.tv_sec = milliseconds / 1000;
  timer.it_value.tv_usec = static_cast<suseconds_t>(milliseconds % 1000 * 1000);
  if (setitimer(ITIMER_REAL, &timer, nullptr) != 0) {
    error = std::string("cannot bound its lifetime: ") + std::strerror(errno);
    return false;
  }
  return true;
}

int NoSocket(int openError, const std::string& interface, const char* program) {
  if (openError == EPERM || openError == EACCES) {
    return Fail(ArpHelperProtocol::kExitNoNetRaw, "no packet socket on " + interface +
                                                      ": this program lacks CAP_NET_RAW (sudo setcap cap_net_raw+ep " +
                                                      UntrustedText::Escaped(program, 200) + ")");
  }
  return Fail(ArpHelperProtocol::kExitFailed, "no packet socket on " + interface + ": " + std::strerror(openError));
}

// The listening mode (LinkListen): the same steps as a sweep's, its socket
// one that hears what devices say by themselves.
int Listen(const std::vector<std::string>& args, bool outputOpen, const char* program) {
  std::string error;
  const auto arguments = LinkListenProtocol::Parse(args, error);
  if (!arguments) return Fail(ArpHelperProtocol::kExitRefused, error);
  if (!BoundLife(LinkListenProtocol::LifetimeMs(*arguments), error)) return Fail(ArpHelperProtocol::kExitFailed, error);
  const auto adapter = LinkAdapter::Find(arguments->interface, error);
  if (!adapter) return Fail(ArpHelperProtocol::kExitRefused, UntrustedText::Escaped(error, 120));
  if (!outputOpen || ArpSweep::OutputGone(STDOUT_FILENO)) {
    return Fail(ArpHelperProtocol::kExitOutputGone, "nobody reads its output: nothing sent");
  }
  int openError = 0;
  const auto socket = LinkListenSocket::Open(*adapter, openError);
  if (!socket) return NoSocket(openError, arguments->interface, program);
  if (!HelperPrivileges::DropAll(error)) return Fail(ArpHelperProtocol::kExitFailed, error);

  // It sends on the link too (the echo, the factory probe): one sweep at a time.
  int lockError = 0;
  const auto lock = AdapterLock::Take(
      adapter->index, AdapterLock::Kind::kSweep,
      std::chrono::steady_clock::now() + std::chrono::milliseconds(ArpHelperProtocol::kAdapterWaitMs), lockError);
  if (!lock && lockError == EBUSY) {
    return Fail(ArpHelperProtocol::kExitBusy, "another sweep is asking on " + arguments->interface + " (waited " +
                                                  std::to_string(ArpHelperProtocol::kAdapterWaitMs / 1000) +
                                                  " s for it): nothing sent");
  }
  if (!lock)
    return Fail(ArpHelperProtocol::kExitFailed, std::string("cannot claim the adapter: ") + std::strerror(lockError));

  LinkListen listen(*socket, *arguments, STDOUT_FILENO);
  const LinkListen::Result result = listen.Run(error);
  if (result == LinkListen::kFailed || result == LinkListen::kLinkLost) return Fail(result, error);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  // Started with standard output closed, whatever it hears would go nowhere.
  const bool outputOpen = fcntl(STDOUT_FILENO, F_GETFD) != -1;
  HelperPrivileges::CloseInheritedDescriptors();
  std::string error;
  if (!HelperPrivileges::KeepOnlyNetRaw(error)) return Fail(ArpHelperProtocol::kExitFailed, error);
  // A closed standard output must come back as EPIPE from write, not kill us
  // before we can stop cleanly.
  if (signal(SIGPIPE, SIG_IGN) == SIG_ERR) return Fail(ArpHelperProtocol::kExitFailed, "cannot ignore SIGPIPE");

  std::vector<std::string> args;
  if (argc > static_cast<int>(ArpHelperProtocol::kMaxArguments) + 1) {
    return Fail(ArpHelperProtocol::kExitRefused, "too many arguments");
  }
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  if (LinkListenProtocol::Asks(args)) return Listen(args, outputOpen, argv[0]);
  const auto arguments = ArpHelperProtocol::Parse(args, error);
  if (!arguments) return Fail(ArpHelperProtocol::kExitRefused, error);
  if (!BoundLife(ArpHelperProtocol::LifetimeMs(*arguments), error)) return Fail(ArpHelperProtocol::kExitFailed, error);
  const auto adapter = LinkAdapter::Find(arguments->interface, error);
  if (!adapter) return Fail(ArpHelperProtocol::kExitRefused, UntrustedText::Escaped(error, 120));
  if (!arguments->check && (!outputOpen || ArpSweep::OutputGone(STDOUT_FILENO))) {
    return Fail(ArpHelperProtocol::kExitOutputGone, "nobody reads its output: nothing sent");
  }

  int openError = 0;
  const auto socket = ArpSocket::Open(*adapter, openError);
  if (!socket) return NoSocket(openError, arguments->interface, argv[0]);
  // The socket is all the capability was for.
  if (!HelperPrivileges::DropAll(error)) return Fail(ArpHelperProtocol::kExitFailed, error);
  if (arguments->check) return ArpHelperProtocol::kExitDone;

  // Taken with no privilege left: a helper that waits holds nothing.
  int lockError = 0;
  const auto lock = AdapterLock::Take(
      adapter->index, arguments->range || arguments->count > 1 ? AdapterLock::Kind::kSweep : AdapterLock::Kind::kLookUp,
      std::chrono::steady_clock::now() + std::chrono::milliseconds(ArpHelperProtocol::kAdapterWaitMs), lockError);
  if (!lock && lockError == EBUSY) {
    return Fail(ArpHelperProtocol::kExitBusy, "another sweep is asking on " + arguments->interface + " (waited " +
                                                  std::to_string(ArpHelperProtocol::kAdapterWaitMs / 1000) +
                                                  " s for it): nothing sent");
  }
  if (!lock)
    return Fail(ArpHelperProtocol::kExitFailed, std::string("cannot claim the adapter: ") + std::strerror(lockError));

  ArpSweep::Result result;
  if (arguments->range) {
    RangeArpSweep sweep(*socket, *arguments, STDOUT_FILENO);
    result = sweep.Run(error);
  } else {
    ArpSweep sweep(*socket, *arguments, STDOUT_FILENO);
    result = sweep.Run(error);
  }
  if (result == ArpSweep::kFailed || result == ArpSweep::kLinkLost) return Fail(result, error);
  return result;
}
