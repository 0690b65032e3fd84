// vantrel-arp-helper: the one program of Vantrel that may use CAP_NET_RAW
// (installed with cap_net_raw+ep), so that neither the window nor
// vantrel-scan needs it. It asks "who has" for up to one /24 on one Ethernet
// adapter and writes what it hears on standard output (ArpHelperProtocol's
// lines, see ArpSweep). It keeps CAP_NET_RAW alone only until its packet
// socket is open, then gives up every capability: the sweep, which reads
// frames anyone on the link can send, runs with no privilege. Exit codes are
// ArpHelperProtocol's: 0 done; 1 a failure (a socket, a send, giving up the
// capability); 2 an argument refused, nothing sent; 3 no packet socket (no
// CAP_NET_RAW); 4 standard output gone.
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/UntrustedText.h"
#include "helper/ArpSweep.h"
#include "helper/HelperPrivileges.h"
#include "link/ArpHelperProtocol.h"
#include "link/ArpSocket.h"
#include "link/LinkAdapter.h"

namespace {

int Fail(int code, const std::string& line) {
  std::fprintf(stderr, "vantrel-arp-helper: %s\n", line.c_str());
  return code;
}

}  // namespace

int main(int argc, char** argv) {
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
  const auto arguments = ArpHelperProtocol::Parse(args, error);
  if (!arguments) return Fail(ArpHelperProtocol::kExitRefused, error);
  const auto adapter = LinkAdapter::Find(arguments->interface, error);
  if (!adapter) return Fail(ArpHelperProtocol::kExitRefused, UntrustedText::Escaped(error, 120));

  int openError = 0;
  const auto socket = ArpSocket::Open(*adapter, openError);
  if (!socket) {
    if (openError == EPERM || openError == EACCES) {
      return Fail(ArpHelperProtocol::kExitNoNetRaw,
                  "no packet socket on " + arguments->interface +
                      ": this program lacks CAP_NET_RAW (sudo setcap cap_net_raw+ep " +
                      UntrustedText::Escaped(argv[0], 200) + ")");
    }
    return Fail(ArpHelperProtocol::kExitFailed,
                "no packet socket on " + arguments->interface + ": " + std::strerror(openError));
  }
  // The socket is all the capability was for.
  if (!HelperPrivileges::DropAll(error)) return Fail(ArpHelperProtocol::kExitFailed, error);
  if (arguments->check) return ArpHelperProtocol::kExitDone;

  ArpSweep sweep(*socket, *arguments, 1);
  const ArpSweep::Result result = sweep.Run(error);
  if (result == ArpSweep::kFailed) return Fail(ArpHelperProtocol::kExitFailed, error);
  return result;
}
