// The kernel's dropping of a flooder's datagrams, between sockets on loopback
// addresses: nothing leaves the machine.
#include <gtest/gtest.h>

#include <QHostAddress>
#include <QNetworkProxy>
#include <QUdpSocket>
#include <map>
#include <string>
#include <vector>

#include "discovery/DatagramBudget.h"
#include "discovery/MulticastSocket.h"

namespace {

// As the program's sockets are: asking for the system's proxy would start a
// thread of libproxy's, and no proxy carries UDP anyway.
bool Bind(QUdpSocket& socket, const char* address) {
  socket.setProxy(QNetworkProxy::NoProxy);
  return socket.bind(QHostAddress(QString::fromLatin1(address)), 0);
}

// How many datagrams receiver holds from each sender, after each sent three.
std::map<std::string, int> Heard(QUdpSocket& receiver, const std::vector<QUdpSocket*>& senders) {
  for (QUdpSocket* sender : senders) {
    for (int i = 0; i < 3; ++i) sender->writeDatagram("x", 1, receiver.localAddress(), receiver.localPort());
  }
  // Loopback queues a datagram, or drops it, within the send.
  std::map<std::string, int> heard;
  char byte = 0;
  while (receiver.hasPendingDatagrams()) {
    QHostAddress from;
    if (receiver.readDatagram(&byte, 1, &from) < 0) break;
    ++heard[MulticastSocket::SenderText(from)];
  }
  return heard;
}

std::vector<std::string> Others(const std::string& prefix, std::size_t count) {
  std::vector<std::string> others;
  for (std::size_t i = 0; i < count; ++i) others.push_back(prefix + std::to_string(i + 10));
  return others;
}

}  // namespace

TEST(MulticastSocket, TheKernelDropsTheRefusedSourcesAndNoOther) {
  QUdpSocket receiver, flooder, device;
  ASSERT_TRUE(Bind(receiver, "127.0.0.1"));
  ASSERT_TRUE(Bind(flooder, "127.0.0.2"));
  ASSERT_TRUE(Bind(device, "127.0.0.3"));
  using Heard_ = std::map<std::string, int>;
  EXPECT_EQ(Heard(receiver, {&flooder, &device}), (Heard_{{"127.0.0.2", 3}, {"127.0.0.3", 3}}));

  // The refused one last of a full list, beside what is not of this family or not an address.
  std::vector<std::string> refused = Others("127.9.0.", DatagramBudget::kMaxFlooders - 3);
  refused.insert(refused.end(), {"::1", "not an address", "127.0.0.2"});
  ASSERT_TRUE(MulticastSocket::Refuse(receiver, refused));
  EXPECT_EQ(Heard(receiver, {&flooder, &device}), (Heard_{{"127.0.0.3", 3}}));
  // A new list takes the place of the old; an empty one drops nothing.
  ASSERT_TRUE(MulticastSocket::Refuse(receiver, {"127.0.0.3"}));
  EXPECT_EQ(Heard(receiver, {&flooder, &device}), (Heard_{{"127.0.0.2", 3}}));
  ASSERT_TRUE(MulticastSocket::Refuse(receiver, {}));
  EXPECT_EQ(Heard(receiver, {&flooder, &device}), (Heard_{{"127.0.0.2", 3}, {"127.0.0.3", 3}}));
}

TEST(MulticastSocket, TheKernelDropsARefusedIpv6Source) {
  QUdpSocket receiver, sender;
  if (!Bind(receiver, "::1") || !Bind(sender, "::1")) {
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  using Heard_ = std::map<std::string, int>;
  // Addresses that share all but one of their four words with ::1 must not match.
  std::vector<std::string> near = {"::1:0:0:1", "0:0:0:1::1", "1::1", "::2", "127.0.0.1"};
  ASSERT_TRUE(MulticastSocket::Refuse(receiver, near));
  EXPECT_EQ(Heard(receiver, {&sender}), (Heard_{{"::1", 3}}));
  std::vector<std::string> refused = Others("fe80::", DatagramBudget::kMaxFlooders - 1);
  refused.push_back("::1");
  ASSERT_TRUE(MulticastSocket::Refuse(receiver, refused));
  EXPECT_TRUE(Heard(receiver, {&sender}).empty());
}
