#pragma once

#include <QObject>
#include <QTcpServer>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QTcpSocket;

// A device's web server on a loopback address, made inside a test: it serves
// pages, or misbehaves in one of the ways a device on a real network may.
// Runs on the test's thread.
class LoopbackWebServer : public QObject {
 public:
  enum class Behaviour {
    Pages,      // answers each request from pages (404 for the rest), then closes
    Hold,       // accepts and never says anything
    Endless,    // a head, then a page that never ends, as fast as the client reads
    Garbage,    // bytes that are no HTTP (nor TLS), then holds the connection
    GiantHead,  // a status line, then header lines that never end
  };
  // Connections of several servers, counted together.
  struct Tally {
    int accepted = 0;
    int open = 0;
    int mostOpen = 0;
  };

  LoopbackWebServer(Behaviour behaviour, std::shared_ptr<Tally> tally = std::make_shared<Tally>(),
                    QObject* parent = nullptr);
  ~LoopbackWebServer() override;

  // A full response (head and body) for a path.
  void Serve(const std::string& path, const std::string& response) { pages_[path] = response; }
  // TLS with the test's self-signed certificate; before Listen.
  void UseTls() { tls_ = true; }
  // address:port; port 0 takes any. False when it cannot listen there.
  bool Listen(const std::string& address, quint16 port);
  quint16 Port() const;

  // Each request as received, whole.
  const std::vector<std::string>& Requests() const { return requests_; }
  const Tally& Counts() const { return *tally_; }
  // Bytes handed to the connections, and how many of them have ended.
  std::size_t BytesSent() const { return sent_; }
  int Closed() const { return closed_; }

  static std::string Page(const std::string& server, const std::string& body);

 private:
  void Accept(QTcpSocket* socket);
  void Answer(QTcpSocket* socket, const std::string& request);
  void Feed(QTcpSocket* socket);

  Behaviour behaviour_;
  std::shared_ptr<Tally> tally_;
  bool tls_ = false;
  std::unique_ptr<QTcpServer> server_;
  std::map<std::string, std::string> pages_;
  std::vector<std::string> requests_;
  std::size_t sent_ = 0;
  int closed_ = 0;
};
