// vantrel-scan: the sweep without a window. The very same controller, workers,
// lists and vendor lookup as the main window, for scripts, installers'
// checklists and our own end-to-end tests.
#include <QCoreApplication>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/SweepParts.h"
#include "cli/HeadlessSweepView.h"
#include "cli/ScanCommand.h"
#include "cli/StandardStreams.h"
#include "discovery/IdentityProbe.h"
#include "link/LinkAdapter.h"
#include "scan/ScanProbe.h"
#include "scan/SweepController.h"
#include "toolkit/ProcessLimits.h"
#include "toolkit/TerminationSignals.h"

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
// Standard output could not take the list (a full disk, /dev/full, a closed
// standard output): whatever it holds now is no complete list. Outranks 4 and
// an interruption.
constexpr int kNotWritten = 5;
// Interrupted by SIGINT or SIGTERM: 128 + the signal's number (130, 143), as a
// shell reports a program the signal ended (TerminationSignals::ExitCode). The
// list printed holds the devices found until then.

int Fail(const std::string& message) {
  std::fprintf(stderr, "vantrel-scan: %s\n", message.c_str());
  return kUsageError;
}

int NotWritten(const char* what, int error) {
  std::fprintf(stderr, "vantrel-scan: %s could not be written to standard output (%s)\n", what, std::strerror(error));
  return kNotWritten;
}

// Prints text as all the program's standard output, and ends it there.
int Print(const char* what, const std::string& text, int code) {
  int error = StandardStreams::Write(stdout, text);
  const int closing = StandardStreams::Close(stdout);
  if (error == 0) error = closing;
  return error == 0 ? code : NotWritten(what, error);
}
}  // namespace

int main(int argc, char* argv[]) {
  const StandardStreams::Kept kept = StandardStreams::KeepPlaces();
  if (kept.error != 0) {
    std::fprintf(stderr, "vantrel-scan: a standard descriptor is closed, and /dev/null cannot take its place (%s)\n",
                 std::strerror(kept.error));
    return kNotWritten;
  }
  ProcessLimits::RaiseOpenFileLimit();
  QCoreApplication app(argc, argv);
  std::string error;
  const auto options = ScanCommand::Parse(std::vector<std::string>(argv + 1, argv + argc), error);
  if (!options) return Fail(error + " (see --help)");
  if (options->help) return Print("the usage text", ScanCommand::Usage(), 0);
  // A sweep whose list can reach nobody is not worth its probes.
  if (kept.outputWasClosed) {
    std::fputs("vantrel-scan: standard output is closed, so the list could not be written anywhere\n", stderr);
    return kNotWritten;
  }
  std::vector<DeviceRow> earlier;
  if (!options->newSince.empty() && !DeviceListFile::Read(options->newSince, earlier, error)) return Fail(error);
  std::string interface = options->interface;
  if (!interface.empty()) {
    if (!LinkAdapter::Find(interface, error)) return Fail(error);
  } else if (!ScanCommand::DefaultInterface(*options, LinkAdapter::All(), interface, error)) {
    return Fail(error);
  }

  HeadlessSweepView view(options->verbose);
  std::vector<DeviceRow> result;
  SweepController::SweepReport report;
  // From here on SIGINT and SIGTERM stop the sweep where it is, and the
  // program ends in order: the vendor table goes, and what was found so far
  // is printed. Before, they end it at once, with nothing on disk yet.
  const TerminationSignals stopSignals([](int) { QCoreApplication::quit(); });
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
    // The range as written, which the controller reads as ScanCommand did: its
    // canonical text of one address ("10.77.0.5/32" is "10.77.0.5") would read
    // as a start address, and sweep on to .254.
    controller.state.SADDRESS_INPUT = options->start;
    if (options->range) {
      controller.state.RATE = options->rate;
    } else {
      controller.state.DWADDRESSES = options->count;
    }
    controller.state.BYSCANMETHOD = options->method;
    controller.state.LISTENMS = options->listenSeconds * 1000;
    controller.state.SADAPTER_INTERFACE = interface;
    controller.lists.BYSHOWALL = options->makersOnly ? 0 : 1;
    controller.SetStopCheck([&stopSignals] { return stopSignals.Caught() != 0; });
    if (!stopSignals.Caught()) controller.Start();
    // The list is printed once the devices have told what they are.
    if (view.Await(controller.Sweeping(), identity && identity->Busy()) && !stopSignals.Caught())
      QCoreApplication::exec();
    if (stopSignals.Caught()) {
      // Told to stop: send nothing more and ask the devices nothing more, but
      // file the answers given before, which wait in the queue while no loop runs.
      controller.StopSweep();
      if (identity) identity->Abandon();
      controller.FileQueuedAnswers();
    }
    // Nothing is written to stderr or stdout over a progress line left standing.
    view.EndProgress();
    // What could not be asked (a discovery run tells it by itself).
    if (identity && options->verbose && options->method != 3) {
      for (const std::string& why : identity->Unavailable()) std::fprintf(stderr, "vantrel-scan: %s\n", why.c_str());
    }
    report = controller.LastSweep();

    // What "Compare with a saved list" shows in the window, from the same rows.
    result = options->newSince.empty() ? controller.lists.DisplayQ
                                       : DeviceLists::NewSince(earlier, controller.lists.DisplayQ);
    // The lists keep each /24 in order; a range spans many, and a reader
    // expects 10.94.0.9 before 10.94.1.5.
    std::stable_sort(result.begin(), result.end(), DeviceRow::InAddressOrder);
  }
  if (report.Refused()) return kNotMade;  // its reason is on stderr already
  if (stopSignals.Caught()) {
    view.ShowError(std::string("interrupted by ") + (stopSignals.Caught() == SIGINT ? "SIGINT" : "SIGTERM") +
                   ": the list holds the devices found until then");
  } else if (options->verbose) {
    std::fprintf(stderr, "vantrel-scan: %s\n", ScanCommand::Timing(report, options->identity).c_str());
  }
  const int code = stopSignals.Caught() ? stopSignals.ExitCode() : report.Complete() ? kSwept : kIncomplete;
  return Print("the list", DeviceListFile::Render(result, options->format), code);
}
