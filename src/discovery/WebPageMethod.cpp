/*
 * Fetches the web page of each asked address over HTTP and, when a TLS backend loaded, over HTTPS,
 * keeping at most maxConnections fetches running and queuing the rest. Each result fills that
 * port's title and server in pages_, and the address's combined facts go to the sink, with port
 * 80's non-empty values first. generation_ discards results of fetches started before the last
 * Stop.
 */
#include "discovery/WebPageMethod.h"

#include <QSslSocket>
#include <array>
#include <utility>

#include "discovery/DiscoverySink.h"

namespace {
constexpr std::array kTells{DeviceField::Title, DeviceField::Server};
}  // namespace

WebPageMethod::WebPageMethod(Options options, QObject* parent) : QObject(parent), options_(options) {
  // Loads the TLS backend now, while the process has descriptors to spare: a
  // sweep may take them all (and the backend, once loaded, stays).
  tls_ = QSslSocket::supportsSsl();
}

WebPageMethod::~WebPageMethod() { Stop(); }

std::span<const DeviceField> WebPageMethod::Tells() const { return kTells; }

void WebPageMethod::Start(const DiscoveryPlan& /*plan*/, DiscoverySink& sink) {
  Stop();
  sink_ = &sink;
}

void WebPageMethod::Ask(const std::string& address) {
  // Each address is asked once per sweep; a repeat, or any Ask before Start, does nothing.
  if (!sink_ || pages_.contains(address)) return;
  pages_.try_emplace(address);
  waiting_.push_back(Fetch{address, false});
  if (tls_) waiting_.push_back(Fetch{address, true});
  Pump();
}

void WebPageMethod::Stop() {
  ++generation_;
  sink_ = nullptr;
  for (auto& [id, fetch] : running_) {
    fetch->Cancel();
    // Possibly called from within that fetch's own callback.
    fetch->deleteLater();
  }
  running_.clear();
  waiting_.clear();
  pages_.clear();
}

void WebPageMethod::Pump() {
  while (running_.size() < options_.maxConnections && !waiting_.empty()) {
    Fetch fetch = std::move(waiting_.front());
    waiting_.pop_front();
    const unsigned id = ++nextFetch_;
    const unsigned generation = generation_;
    auto* http = new HttpIdentityFetch(
        fetch.address, fetch.https ? "https" : "http", fetch.https ? options_.httpsPort : options_.httpPort,
        options_.fetch,
        [this, generation, id, fetch](const HttpIdentityFetch::Result& result) {
          Fetched(generation, id, fetch, result);
        },
        this);
    running_.emplace(id, http);
    http->Start();
  }
}

void WebPageMethod::Fetched(unsigned generation, unsigned id, const Fetch& fetch,
                            const HttpIdentityFetch::Result& result) {
  if (generation != generation_) return;
  const auto running = running_.find(id);
  if (running == running_.end()) return;
  // Deleted later, as this runs inside that fetch's own callback.
  running->second->deleteLater();
  running_.erase(running);
  Page& page = pages_[fetch.address];
  (fetch.https ? page.title443 : page.title80) = result.title;
  (fetch.https ? page.server443 : page.server80) = result.server;
  // The slot is refilled before Told, which may call Stop; that is why the generation is checked
  // again below.
  Pump();
  DeviceIdentity facts;
  // The sink is told once per finished fetch: with title80 empty and title443 "Router", the title
  // is "Router" until port 80 gives one.
  facts.Set(DeviceField::Title, !page.title80.empty() ? page.title80 : page.title443);
  facts.Set(DeviceField::Server, !page.server80.empty() ? page.server80 : page.server443);
  sink_->Told(*this, fetch.address, facts);
  if (generation == generation_ && !Busy()) sink_->Idle(*this);
}
