// vantrel-scan: the sweep without a window. The very same controller, workers,
// lists and vendor lookup as the main window, for scripts, installers'
// checklists and our own end-to-end tests.
#include <QCoreApplication>
#include <cstdio>
#include <string>
#include <vector>

#include "app/SweepParts.h"
#include "cli/HeadlessSweepView.h"
#include "cli/ScanCommand.h"
#include "discovery/IdentityProbe.h"
#include "link/LinkAdapter.h"
#include "scan/ScanProbe.h"
#include "scan/SweepController.h"
#include "toolkit/ProcessLimits.h"

namespace {
// Exit codes. A script must never mistake a sweep that could not look for one
// that found nothing.
constexpr int kSwept = 0;       // every target was probed; the list is complete
constexpr int kUsageError = 2;  // the arguments or the --new-since file are unusable; nothing probed
// The sweep could not be made (ping without an ICMP socket, an adapter that is
// down, has no link or, for ping, no address, a foreign subnet without the
// link-layer engine); nothing probed, nothing printed.
constexpr int kNotMade = 3;
// Some targets were not probed (no thread, no descriptor, the adapter lost its
// link or its address during the sweep...), or the ARP engine failed during
// the sweep; the list is partial.
constexpr int kIncomplete = 4;

int Fail(const std::string& message) {
  std::fprintf(stderr, "vantrel-scan: %s\n", message.c_str());
  return kUsageError;
}
}  // namespace

int main(int argc, char* argv[]) {
  ProcessLimits::RaiseOpenFileLimit();
  QCoreApplication app(argc, argv);
  std::string error;
  const auto options = ScanCommand::Parse(std::vector<std::string>(argv + 1, argv + argc), error);
  if (!options) return Fail(error + " (see --help)");
  if (options->help) {
    std::fputs(ScanCommand::Usage().c_str(), stdout);
    return 0;
  }
  std::vector<DeviceRow> earlier;
  if (!options->newSince.empty() && !DeviceListFile::Read(options->newSince, earlier, error)) return Fail(error);
  std::string interface = options->interface;
  if (!interface.empty()) {
    if (!LinkAdapter::Find(interface, error)) return Fail(error);
  } else if (!ScanCommand::DefaultInterface(*options, LinkAdapter::All(), interface, error)) {
    return Fail(error);
  }

  HeadlessSweepView view;
  std::vector<DeviceRow> result;
  SweepController::SweepReport report;
  {
    // The parts go before the list is printed: a reader that closes the pipe
    // early ends the program by SIGPIPE, which must not leave the vendor table behind.
    const SweepParts parts({.askDevices = options->identity});
    if (options->verbose) {
      const std::string how = parts.Probe().Describe(interface);
      if (!how.empty()) std::fprintf(stderr, "vantrel-scan: %s\n", how.c_str());
    }
    IdentityProbe* identity = parts.Identity();
    SweepController controller(view, parts.Probe(), parts.VendorRows());
    controller.SetIdentityProbe(identity);
    controller.SetPace(options->paceMs);
    controller.state.SADDRESS_INPUT = options->start;
    controller.state.DWADDRESSES = options->count;
    controller.state.BYSCANMETHOD = options->method;
    controller.state.SADAPTER_INTERFACE = interface;
    controller.lists.BYSHOWALL = options->makersOnly ? 0 : 1;
    controller.Start();
    if (options->verbose && identity) {
      for (const std::string& why : identity->Unavailable()) std::fprintf(stderr, "vantrel-scan: %s\n", why.c_str());
    }
    // The list is printed once the devices have told what they are.
    if (view.Await(!controller.ThreadQ.empty(), identity && identity->Busy())) QCoreApplication::exec();
    report = controller.LastSweep();

    // What "Compare with a saved list" shows in the window, from the same rows.
    result = options->newSince.empty() ? controller.lists.DisplayQ
                                       : DeviceLists::NewSince(earlier, controller.lists.DisplayQ);
  }
  if (report.Refused()) return kNotMade;  // its reason is on stderr already
  if (options->verbose)
    std::fprintf(stderr, "vantrel-scan: %s\n", ScanCommand::Timing(report, options->identity).c_str());
  std::fputs(DeviceListFile::Render(result, options->format).c_str(), stdout);
  return report.Complete() ? kSwept : kIncomplete;
}
