#pragma once

#include <QObject>
#include <string>

#include "scan/IdentityProbe.h"

// Asks the devices of a sweep what they are, on the network: one WS-Discovery
// Probe per sweep on the chosen adapter, a GET of "/" on ports 80 and 443 of
// each device (no certificate check: factory devices have self-signed ones),
// and a reverse DNS look-up through DNSQuerycl. Sockets are asynchronous on
// the controller's thread; the DNS look-ups run on a few threads of its own.
// Concurrency, bytes kept and time are bounded per device and per sweep.
class NetworkIdentityProbe : public QObject, public IdentityProbe {
 public:
  explicit NetworkIdentityProbe(QObject* parent = nullptr);
  ~NetworkIdentityProbe() override;

  void BeginSweep(const ScanProbe::SweepPlan& plan, Learnt learnt, Done done) override;
  void Ask(const std::string& address) override;
  void SweepAnswered() override;
  bool Busy() const override;
  void Abandon() override;

 private:
  Learnt learnt_;
  Done done_;
  bool busy_ = false;
};
