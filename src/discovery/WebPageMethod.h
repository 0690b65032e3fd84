#pragma once

#include <QObject>
#include <cstddef>
#include <deque>
#include <map>
#include <string>

#include "discovery/DiscoveryMethod.h"
#include "discovery/HttpIdentityFetch.h"

// A device's web page: a GET of "/" on port 80 and, where TLS can be spoken,
// on 443 (no certificate check: factory devices have self-signed ones), for
// the page's title and the Server header. Port 80's answer is preferred. At
// most maxConnections are open at once across the sweep; the rest wait.
class WebPageMethod : public QObject, public DiscoveryMethod {
 public:
  struct Options {
    int httpPort = 80;
    int httpsPort = 443;
    std::size_t maxConnections = 16;
    HttpIdentityFetch::Limits fetch;
  };

  explicit WebPageMethod(Options options, QObject* parent = nullptr);
  ~WebPageMethod() override;

  std::string_view Name() const override { return "web page"; }
  std::span<const DeviceField> Tells() const override;
  std::string Unavailable(const DiscoveryPlan& /*plan*/) const override { return {}; }
  void Start(const DiscoveryPlan& plan, DiscoverySink& sink) override;
  void Ask(const std::string& address) override;
  bool Busy() const override { return !running_.empty() || !waiting_.empty(); }
  void Stop() override;

  // Connections open now (for tests of the bound).
  std::size_t OpenConnections() const { return running_.size(); }

 private:
  struct Fetch {
    std::string address;
    bool https = false;
  };
  struct Page {
    std::string title80, title443, server80, server443;
  };

  void Pump();
  void Fetched(unsigned generation, unsigned id, const Fetch& fetch, const HttpIdentityFetch::Result& result);

  Options options_;
  // Whether TLS can be spoken at all: without a backend port 443 is not asked.
  bool tls_ = false;
  DiscoverySink* sink_ = nullptr;
  unsigned generation_ = 0;
  unsigned nextFetch_ = 0;
  std::map<std::string, Page> pages_;
  std::deque<Fetch> waiting_;
  std::map<unsigned, HttpIdentityFetch*> running_;
};
