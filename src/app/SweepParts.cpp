/*
 * Builds the vendor table, its lookup and the two probes; a probe left null in the options is made
 * and owned here, and askDevices false drops the identity probe even when one was passed.
 */
#include "app/SweepParts.h"

#include "discovery/NetworkIdentityProbe.h"
#include "scan/NetworkScanProbe.h"
#include "scan/VendorRowLookup.h"
#include "vendors/VendorLookup.h"
#include "vendors/VendorTableFile.h"

SweepParts::SweepParts() : SweepParts(Options{}) {}

SweepParts::SweepParts(Options options)
    : vendors_(std::make_unique<VendorTableFile>()), probe_(options.probe), identity_(options.identity) {
  vendors_->Prepare();
  // Made after Prepare, since it reads the prepared file.
  lookup_ = std::make_unique<VendorLookup>(vendors_->File());
  if (!probe_) {
    ownProbe_ = std::make_unique<NetworkScanProbe>();
    probe_ = ownProbe_.get();
  }
  if (!options.askDevices) {
    identity_ = nullptr;
  } else if (!identity_) {
    ownIdentity_ = std::make_unique<NetworkIdentityProbe>();
    identity_ = ownIdentity_.get();
  }
}

SweepParts::~SweepParts() = default;

VendorLookupFn SweepParts::VendorRows() const { return VendorRowLookup(*lookup_); }
