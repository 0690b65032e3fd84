#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "discovery/HttpAnswer.h"

class QTcpSocket;

// One GET of "/" (or another path) from one port of one device: the page's
// title and the Server header, or the body itself when asked to keep it,
// following at most one redirect that stays on the device. With https,
// TLS without a certificate check (factory devices have self-signed ones) and
// without a client certificate. Bounded whatever the device does: the time
// limit runs from Start (connects, handshakes and the redirect included), the
// head is read by HttpHead (which refuses a giant one), the body until the
// title is complete or maxBody bytes, and Qt never buffers more than one read's
// worth. Lives on the controller's thread; Finished is called once, from the
// event loop (never from Start), unless Cancel came first.
class HttpIdentityFetch : public QObject {
 public:
  struct Result {
    std::string title;   // from a 2xx answer only; cleaned
    std::string server;  // cleaned
    std::string body;    // with keepBody, a 2xx answer's first maxBody bytes, as sent
  };
  struct Limits {
    std::chrono::milliseconds time{1500};
    std::size_t maxBody = 64 * 1024;
    // The body is kept whole (up to maxBody) instead of read for its title.
    bool keepBody = false;
  };
  using Finished = std::function<void(const Result& result)>;

  // Qt's own buffer for a socket; each readyRead drains it.
  static constexpr qint64 kReadBuffer = 16 * 1024;

  HttpIdentityFetch(std::string address, std::string scheme, int port, Limits limits, Finished finished,
                    QObject* parent = nullptr);
  ~HttpIdentityFetch() override;

  // The path asked instead of "/"; before Start.
  void SetPath(std::string path) { path_ = std::move(path); }
  void Start();
  // Closes the connection; Finished is not called.
  void Cancel();
  // Every byte read from the device(s) so far, heads included.
  std::size_t BytesRead() const { return bytesRead_; }

  // Exactly what is sent: a GET with Host, User-Agent and Connection: close.
  static std::string Request(const std::string& path, const std::string& address, const std::string& scheme, int port);
  static std::string UserAgent();

 private:
  void Connect(const std::string& scheme, int port, const std::string& path);
  void SendRequest();
  void ReadAvailable();
  void Take(std::string_view piece);
  void Finish();
  void DropSocket();

  std::string address_;
  Limits limits_;
  Finished finished_;
  QTimer limit_;
  QTcpSocket* socket_ = nullptr;
  std::string scheme_;
  int port_ = 0;
  std::string path_;
  int redirects_ = 0;
  HttpAnswer answer_{0};  // the current connection's; made anew by Connect
  std::size_t bytesRead_ = 0;
  std::string server_;
  bool over_ = false;
};
