/*
 * Keeps the callbacks a sweep hands over, plus a busy flag. BeginSweep sets busy, SweepAnswered
 * clears it and calls done only while busy, and Abandon drops both callbacks without calling
 * either.
 */
#include "scan/NetworkIdentityProbe.h"

NetworkIdentityProbe::NetworkIdentityProbe(QObject* parent) : QObject(parent) {}

NetworkIdentityProbe::~NetworkIdentityProbe() = default;

void NetworkIdentityProbe::BeginSweep(const ScanProbe::SweepPlan&, Learnt learnt, Done done) {
  learnt_ = std::move(learnt);
  done_ = std::move(done);
  busy_ = true;
}

void NetworkIdentityProbe::Ask(const std::string&) {}

void NetworkIdentityProbe::SweepAnswered() {
  if (!busy_) return;
  busy_ = false;
  if (done_) done_();
}

bool NetworkIdentityProbe::Busy() const { return busy_; }

void NetworkIdentityProbe::Abandon() {
  busy_ = false;
  learnt_ = nullptr;
  done_ = nullptr;
}
