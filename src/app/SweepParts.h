#pragma once

#include <memory>

#include "scan/DeviceLists.h"

class IdentityProbe;
class NetworkIdentityProbe;
class NetworkScanProbe;
class ScanProbe;
class VendorLookup;
class VendorTableFile;

// What a SweepController is made of besides its view, made once for the window
// and for vantrel-scan alike: the vendor table (unpacked and opened when the
// parts are made, closed and deleted when they go) with its lookup, the probe
// that reaches the network and the probe that asks devices what they are.
//
// Contract: made, used and destroyed on the controller's thread. The probes and
// the lookup handed out belong to the parts (or to whoever brought the
// stand-ins): the parts are made before the SweepController that uses them and
// destroyed after it.
class SweepParts {
 public:
  struct Options {
    // Stand-ins a test brings, not owned; nullptr: the real probe, owned here.
    ScanProbe* probe = nullptr;
    IdentityProbe* identity = nullptr;
    // false: nobody asks the devices what they are, and Identity() is nullptr.
    bool askDevices = true;
  };

  SweepParts();  // the real probes
  explicit SweepParts(Options options);
  ~SweepParts();
  SweepParts(const SweepParts&) = delete;
  SweepParts& operator=(const SweepParts&) = delete;

  ScanProbe& Probe() const { return *probe_; }
  IdentityProbe* Identity() const { return identity_; }
  // Fills a row from the vendor table; valid while the parts live.
  VendorLookupFn VendorRows() const;

 private:
  // Declared in the order they are made; the lookup reads the table file.
  std::unique_ptr<VendorTableFile> vendors_;
  std::unique_ptr<VendorLookup> lookup_;
  std::unique_ptr<NetworkScanProbe> ownProbe_;
  std::unique_ptr<NetworkIdentityProbe> ownIdentity_;
  ScanProbe* probe_ = nullptr;
  IdentityProbe* identity_ = nullptr;
};
