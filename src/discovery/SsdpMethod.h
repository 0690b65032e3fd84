#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "discovery/DatagramBudget.h"
#include "discovery/DeviceIdentity.h"
#include "discovery/DiscoveryMethod.h"
#include "discovery/HttpIdentityFetch.h"
#include "discovery/SsdpAnswer.h"
#include "discovery/UpnpDescription.h"

class QUdpSocket;

// SSDP: one M-SEARCH for root devices per sweep, sent twice a moment apart
// (UDP loses what it likes) from a socket bound to the adapter's address with
// that address as the multicast interface, TTL 2 and no loopback of our own
// multicast; then, for a while, the answers devices send to its port. An
// answer belongs to the address it came from, and the device description its
// LOCATION names is fetched only from that same address, once per device,
// with bounds on the fetches at once, their bytes and their time. Each device
// is reported found as soon as it answers, and again with what its
// description says.
class SsdpMethod : public QObject, public DiscoveryMethod {
 public:
  struct Options {
    std::string destination = "239.255.255.250";
    quint16 port = 1900;
    // The address the M-SEARCH leaves from, for the sweep's adapter and first
    // target; empty for none. Empty function: the adapter's own address on
    // the target's network (LinkAdapter), else its first.
    std::function<std::string(const std::string& adapter, const std::string& first)> sourceAddress;
    std::chrono::milliseconds repeatAfter{100};
    std::chrono::milliseconds listenFor{1500};  // after the second M-SEARCH
    HttpIdentityFetch::Limits fetch{
        .time = std::chrono::milliseconds{2000}, .maxBody = UpnpDescription::kMaxBytes, .keepBody = true};
    std::size_t maxFetches = 8;    // at once
    std::size_t maxDevices = 256;  // per sweep
    int maxDatagrams = 1024;       // parsed per sweep (DatagramBudget)
  };
  static constexpr std::string_view kTarget = "upnp:rootdevice";
  static constexpr int kMx = 1;

  explicit SsdpMethod(Options options, QObject* parent = nullptr);
  ~SsdpMethod() override;

  std::string_view Name() const override { return "SSDP"; }
  std::span<const DeviceField> Tells() const override;
  std::string Unavailable(const DiscoveryPlan& plan) const override;
  void Start(const DiscoveryPlan& plan, DiscoverySink& sink) override;
  void Ask(const std::string& address) override;
  bool Busy() const override { return socket_ != nullptr || !running_.empty() || !waiting_.empty(); }
  void Stop() override;

  // For tests of the bounds: fetches running now, and datagrams read and
  // devices heard since Start.
  std::size_t OpenFetches() const { return running_.size(); }
  int Datagrams() const { return budget_.Admitted(); }
  // Answers parsed per device: it repeats itself over UDP.
  static constexpr int kDatagramsPerSource = 8;
  std::size_t Devices() const { return devices_.size(); }

 private:
  struct Device {
    bool fetching = false;  // its description was asked for (once)
    bool asked = false;
    DeviceIdentity facts;
  };
  struct Fetch {
    std::string address;
    int port = 80;
    std::string path;
  };

  void Send();
  void ReadPending();
  void EndListening();
  void Heard(const std::string& address, const SsdpAnswer::Answer& answer);
  void Pump();
  void Described(unsigned generation, unsigned id, const std::string& address, const HttpIdentityFetch::Result& result);
  void IdleIfDone();

  Options options_;
  DiscoverySink* sink_ = nullptr;
  unsigned generation_ = 0;
  QUdpSocket* socket_ = nullptr;
  QTimer repeat_;
  QTimer listen_;
  std::string search_;
  std::string buffer_;
  DatagramBudget budget_{kDatagramsPerSource, options_.maxDevices, options_.maxDatagrams};
  std::map<std::string, Device> devices_;
  std::set<std::string> asked_;
  std::deque<Fetch> waiting_;
  unsigned nextFetch_ = 0;
  std::map<unsigned, HttpIdentityFetch*> running_;
};
