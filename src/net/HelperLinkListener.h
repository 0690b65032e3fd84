#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "link/LinkListenProtocol.h"

// Listening on the link through the capability helper (vantrel-arp-helper
// --listen): it hears what devices say by themselves, sends the all-nodes
// echo and probes the factory addresses, and writes one line per device
// heard. The window and vantrel-scan start it in every case, root too, so
// that there is one path. What it writes is read strictly (LinkListenProtocol)
// on a reader thread of this object's own.
class HelperLinkListener {
 public:
  using HeardHandler = std::function<void(const LinkListenProtocol::Line&)>;
  using EndedHandler = std::function<void(std::string problem)>;

  // path: the helper to start; empty: HelperArpEngine::Locate()'s.
  explicit HelperLinkListener(std::string path = {});
  ~HelperLinkListener();
  HelperLinkListener(const HelperLinkListener&) = delete;
  HelperLinkListener& operator=(const HelperLinkListener&) = delete;

  // Starts the helper with arguments (stopping a run still going). heard
  // gets every line read well but done, ended once when the helper has
  // ended by itself: an empty problem when its run was complete, else one
  // sentence saying what went wrong. Both on the reader thread; neither is
  // called after Stop has returned, and neither may call Stop. False, with
  // one line in error, when it could not be started.
  bool Start(const LinkListenProtocol::Arguments& arguments, HeardHandler heard, EndedHandler ended,
             std::string& error);
  // Kills the helper and joins the reader; safe twice and from the destructor.
  void Stop();
  bool Running() const { return reader_.joinable() && !*finished_; }

  // Empty when the helper is installed and may open its socket (it holds
  // CAP_NET_RAW through its file capability, or we are root); else one line
  // saying why not and what to do.
  static std::string Unavailable();
  static std::string Unavailable(const std::string& path);

 private:
  std::string path_;
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> finished_ = std::make_shared<std::atomic<bool>>(true);
  std::thread reader_;
};
