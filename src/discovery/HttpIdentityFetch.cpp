/*
 * Fetches one HTTP or HTTPS page from a device with Qt sockets, feeds the bytes to an HttpAnswer
 * and reports the title, the Server header and any kept body. Start arms the overall timer and
 * defers the first Connect to the event loop. Connect replaces the socket and the answer,
 * SendRequest writes the GET once the socket is connected or encrypted, and ReadAvailable passes
 * each read to Take. Take then waits, finishes, or follows one same-device redirect by calling
 * Connect again. Finish can be reached through the answer's step, an error, a disconnect or the
 * timer; over_ makes it run only once, and it calls the callback last.
 */
#include "discovery/HttpIdentityFetch.h"

#include <QHostAddress>
#include <QNetworkProxy>
#include <QSslSocket>
#include <QTcpSocket>
#include <algorithm>
#include <utility>

#include "base/Version.h"
#include "toolkit/kwTools.h"

HttpIdentityFetch::HttpIdentityFetch(std::string address, std::string scheme, int port, Limits limits,
                                     Finished finished, QObject* parent)
    : QObject(parent),
      address_(std::move(address)),
      limits_(limits),
      finished_(std::move(finished)),
      scheme_(std::move(scheme)),
      port_(port),
      path_("/") {
  limit_.setSingleShot(true);
  limit_.setTimerType(Qt::PreciseTimer);
  // When the timer expires, the fetch finishes with whatever was read so far, even in the middle
  // of a handshake.
  connect(&limit_, &QTimer::timeout, this, &HttpIdentityFetch::Finish);
}

HttpIdentityFetch::~HttpIdentityFetch() { Cancel(); }

void HttpIdentityFetch::Start() {
  // The time budget starts here; a redirect's Connect does not restart it.
  limit_.start(limits_.time);
  // Never a callback from within Start, even for a connection refused at once.
  QTimer::singleShot(0, this, [this] {
    if (!over_) Connect(scheme_, port_, path_);
  });
}

void HttpIdentityFetch::Cancel() {
  over_ = true;
  finished_ = nullptr;
  limit_.stop();
  DropSocket();
}

std::string HttpIdentityFetch::UserAgent() {
  return "Vantrel/" + kwTools::FormatFileVersion(VantrelVersion::kMajor, VantrelVersion::kMinor, VantrelVersion::kPatch,
                                                 VantrelVersion::kTweak);
}

std::string HttpIdentityFetch::Request(const std::string& path, const std::string& address, const std::string& scheme,
                                       int port) {
  const bool defaultPort = (scheme == "https" && port == 443) || (scheme == "http" && port == 80);
  const std::string host = defaultPort ? address : address + ":" + std::to_string(port);
  return "GET " + path + " HTTP/1.0\r\nHost: " + host + "\r\nUser-Agent: " + UserAgent() +
         "\r\nConnection: close\r\n\r\n";
}

void HttpIdentityFetch::Connect(const std::string& scheme, int port, const std::string& path) {
  DropSocket();
  scheme_ = scheme;
  port_ = port;
  path_ = path;
  // Each connection gets a fresh answer, so a redirect's head and body are read from scratch.
  answer_ = HttpAnswer(limits_.maxBody, limits_.keepBody);

  const QHostAddress host(QString::fromStdString(address_));
  if (scheme == "https") {
    auto* tls = new QSslSocket(this);
    tls->setPeerVerifyMode(QSslSocket::VerifyNone);
    connect(tls, &QSslSocket::encrypted, this, &HttpIdentityFetch::SendRequest);
    socket_ = tls;
  } else {
    socket_ = new QTcpSocket(this);
    connect(socket_, &QTcpSocket::connected, this, &HttpIdentityFetch::SendRequest);
  }
  // A device is asked directly, whatever proxy the session has configured.
  socket_->setProxy(QNetworkProxy::NoProxy);
  socket_->setReadBufferSize(kReadBuffer);
  connect(socket_, &QTcpSocket::readyRead, this, &HttpIdentityFetch::ReadAvailable);
  // An error or the end of the connection: what was read is all there is.
  connect(socket_, &QTcpSocket::errorOccurred, this, [this] {
    ReadAvailable();
    Finish();
  });
  connect(socket_, &QTcpSocket::disconnected, this, [this] {
    ReadAvailable();
    Finish();
  });
  if (auto* tls = qobject_cast<QSslSocket*>(socket_)) {
    tls->connectToHostEncrypted(host.toString(), static_cast<quint16>(port));
  } else {
    socket_->connectToHost(host, static_cast<quint16>(port));
  }
}

void HttpIdentityFetch::SendRequest() {
  if (!socket_) return;
  const std::string request = Request(path_, address_, scheme_, port_);
  socket_->write(request.data(), static_cast<qint64>(request.size()));
}

void HttpIdentityFetch::ReadAvailable() {
  char buffer[4096];
  // Take can replace the socket (a redirect) or drop it (Finish); the loop stops as soon as
  // socket_ is no longer the socket being read, or the fetch is over.
  QTcpSocket* const reading = socket_;
  while (reading && socket_ == reading && !over_ && reading->bytesAvailable() > 0) {
    const qint64 n = reading->read(buffer, sizeof buffer);
    if (n <= 0) break;
    // The count keeps growing across a redirect, so BytesRead covers both connections.
    bytesRead_ += static_cast<std::size_t>(n);
    Take(std::string_view(buffer, static_cast<std::size_t>(n)));
  }
}

void HttpIdentityFetch::Take(std::string_view piece) {
  switch (answer_.Feed(piece)) {
    case HttpAnswer::Step::More:
      return;
    case HttpAnswer::Step::Done:
      return Finish();
    case HttpAnswer::Step::Redirect:
      break;
  }
  // The port's own answer names its server, wherever a redirect leads.
  if (server_.empty()) server_ = answer_.Server();
  std::string nextScheme, nextPath;
  int nextPort = 0;
  // Only one redirect is followed: redirects_ is 1 after the first, so a second 3xx goes on to
  // Finish.
  if (redirects_ == 0 &&
      HttpHead::SameDevice(answer_.Location(), address_, scheme_, port_, nextScheme, nextPort, nextPath)) {
    ++redirects_;
    return Connect(nextScheme, nextPort, nextPath);
  }
  Finish();
}

void HttpIdentityFetch::Finish() {
  if (over_) return;
  over_ = true;
  limit_.stop();
  // When there was no redirect, the server is taken from this answer, whatever its status.
  if (server_.empty()) server_ = answer_.Server();
  Result result;
  result.title = answer_.Title();
  result.server = server_;
  // Everything is copied out before DropSocket and before the callback, since the callback may
  // destroy this object.
  result.body = answer_.Body();
  DropSocket();
  // The callback is moved into a local so that it stays alive even if the owner destroys this
  // object while the callback runs.
  Finished finished = std::move(finished_);
  finished_ = nullptr;
  // Last: the owner may let go of this object from here.
  if (finished) finished(result);
}

void HttpIdentityFetch::DropSocket() {
  if (!socket_) return;
  QTcpSocket* const socket = std::exchange(socket_, nullptr);
  // Disconnecting first means that signals the abort itself may raise reach none of this object's
  // handlers, so no read or Finish runs from inside DropSocket.
  disconnect(socket, nullptr, this, nullptr);
  socket->abort();
  // Possibly inside one of its own signals: it goes once the event loop is back.
  socket->deleteLater();
}
