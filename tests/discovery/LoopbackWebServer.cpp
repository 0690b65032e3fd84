#include "LoopbackWebServer.h"

#include <QByteArray>
#include <QNetworkProxy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpSocket>
#include <algorithm>

namespace {

// Made once with: openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 36500 -subj /CN=test
constexpr const char kKey[] = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQg8V5RVUMBoNUBhtzo
phYYy4wjGtgDk0Ry0BdhHUqm68ChRANCAAQXmqbplxRl3d79u3oonezr9GEF+Vs0
k5RdEy2M75TwlVRwJs866NjFAXV6D9AiDWzk0cWrTUPTRJBZ45nw+KwO
-----END PRIVATE KEY-----
)";
constexpr const char kCertificate[] = R"(-----BEGIN CERTIFICATE-----
MIIBdTCCARugAwIBAgIUXti6onxmxMnAiLYCT3bj9wu12T0wCgYIKoZIzj0EAwIw
DzENMAsGA1UEAwwEdGVzdDAgFw0yNjEyMTMwMjI1MjZaGA8yMTI2MTExOTAyMjUy
NlowDzENMAsGA1UEAwwEdGVzdDBZMBMGByqGSM49AgEGCCqGSM49AwEHA0IABBea
pumXFGXd3v27eiid7Ov0YQX5WzSTlF0TLYzvlPCVVHAmzzro2MUBdXoP0CINbOTR
xatNQ9NEkFnjmfD4rA6jUzBRMB0GA1UdDgQWBBQwvfAAJVbWk4FvqKJfUOIrdD4T
XzAfBgNVHSMEGDAWgBQwvfAAJVbWk4FvqKJfUOIrdD4TXzAPBgNVHRMBAf8EBTAD
AQH/MAoGCCqGSM49BAMCA0gAMEUCIQCXKhAGLozoStpioBI6NI4igH7taJ7WMzdy
j1lUCFKU9wIgK2oUV+XS0aA4h0/DtGM7g3s3XiKXkelbl4a1lAqA2fs=
-----END CERTIFICATE-----
)";

constexpr std::size_t kMaxRequest = 8 * 1024;
constexpr qint64 kFillTo = 64 * 1024;

}  // namespace

LoopbackWebServer::LoopbackWebServer(Behaviour behaviour, std::shared_ptr<Tally> tally, QObject* parent)
    : QObject(parent), behaviour_(behaviour), tally_(std::move(tally)) {}

LoopbackWebServer::~LoopbackWebServer() = default;

std::string LoopbackWebServer::Page(const std::string& server, const std::string& body) {
  return "HTTP/1.0 200 OK\r\nServer: " + server + "\r\nContent-Type: text/html\r\n\r\n" + body;
}

bool LoopbackWebServer::Listen(const std::string& address, quint16 port) {
  if (tls_) {
    auto tls = std::make_unique<QSslServer>();
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setPrivateKey(QSslKey(QByteArray(kKey), QSsl::Ec));
    config.setLocalCertificate(QSslCertificate(QByteArray(kCertificate)));
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    tls->setSslConfiguration(config);
    server_ = std::move(tls);
  } else {
    server_ = std::make_unique<QTcpServer>();
  }
  // Never the session's proxy settings (whose look-up starts a thread of Qt's own).
  server_->setProxy(QNetworkProxy::NoProxy);
  connect(server_.get(), &QTcpServer::pendingConnectionAvailable, this, [this] {
    while (QTcpSocket* socket = server_->nextPendingConnection()) Accept(socket);
  });
  return server_->listen(QHostAddress(QString::fromStdString(address)), port);
}

quint16 LoopbackWebServer::Port() const { return server_ ? server_->serverPort() : 0; }

void LoopbackWebServer::Accept(QTcpSocket* socket) {
  socket->setParent(this);
  ++tally_->accepted;
  tally_->mostOpen = std::max(tally_->mostOpen, ++tally_->open);
  auto closed = std::make_shared<bool>(false);
  connect(socket, &QTcpSocket::disconnected, this, [this, socket, closed] {
    if (*closed) return;
    *closed = true;
    --tally_->open;
    ++closed_;
    socket->deleteLater();
  });
  if (behaviour_ == Behaviour::Hold) return;
  if (behaviour_ == Behaviour::Garbage) {
    std::string garbage;
    for (int i = 0; i < 4096; ++i) garbage += static_cast<char>((i * 7919 + 13) % 251);
    sent_ += garbage.size();
    socket->write(garbage.data(), static_cast<qint64>(garbage.size()));
    return;
  }
  auto request = std::make_shared<std::string>();
  connect(socket, &QTcpSocket::readyRead, this, [this, socket, request] {
    if (request->size() > kMaxRequest) return;
    const QByteArray bytes = socket->readAll();
    const bool whole = request->find("\r\n\r\n") != std::string::npos;
    request->append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    if (!whole && request->find("\r\n\r\n") != std::string::npos) Answer(socket, *request);
  });
}

void LoopbackWebServer::Answer(QTcpSocket* socket, const std::string& request) {
  requests_.push_back(request);
  if (behaviour_ == Behaviour::Endless || behaviour_ == Behaviour::GiantHead) {
    const std::string head = behaviour_ == Behaviour::Endless
                                 ? "HTTP/1.0 200 OK\r\nServer: Endless/1.0\r\nContent-Type: text/html\r\n\r\n<html>"
                                 : "HTTP/1.0 200 OK\r\n";
    sent_ += head.size();
    socket->write(head.data(), static_cast<qint64>(head.size()));
    connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { Feed(socket); });
    Feed(socket);
    return;
  }
  const std::size_t start = request.find(' ') + 1;
  const std::string path = request.substr(start, request.find(' ', start) - start);
  const auto page = pages_.find(path);
  const std::string response = page != pages_.end() ? page->second : "HTTP/1.0 404 Not Found\r\n\r\n";
  sent_ += response.size();
  socket->write(response.data(), static_cast<qint64>(response.size()));
  socket->disconnectFromHost();
}

void LoopbackWebServer::Feed(QTcpSocket* socket) {
  if (socket->state() != QAbstractSocket::ConnectedState) return;
  const std::string line =
      behaviour_ == Behaviour::Endless
          ? std::string("<p>The same paragraph, again and again, with no title anywhere.</p>\n")
          : std::string("X-Filler: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n");
  while (socket->bytesToWrite() < kFillTo) {
    sent_ += line.size();
    socket->write(line.data(), static_cast<qint64>(line.size()));
  }
}
