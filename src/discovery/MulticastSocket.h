#pragma once

#include <QHostAddress>
#include <string>
#include <vector>

class DatagramBudget;
class QObject;
class QUdpSocket;

// A UDP socket that sends a query to a multicast group through one adapter
// only and hears the unicast answers: bound to the adapter's own address
// (an IPv6 link-local one with the adapter's scope), the group's interface
// set to it, and our own multicast not looped back to us.
class MulticastSocket {
 public:
  // nullptr when it cannot be made, bound or pointed at the adapter. index:
  // the adapter's interface index (for IPv6); destination gets the scope it
  // needs. hops: the multicast TTL or hop limit.
  static QUdpSocket* Open(QObject* parent, QHostAddress source, QHostAddress& destination, int index, int hops);
  // Has the kernel drop every datagram from these sources (in SenderText's
  // form; those of the other family are ignored) before it queues them, in
  // place of any list given before: a device that streams answers faster
  // than they are read would otherwise fill the receive buffer and crowd the
  // others' answers out. At most DatagramBudget::kMaxFlooders; false when the
  // kernel refuses the filter.
  static bool Refuse(QUdpSocket& socket, const std::vector<std::string>& sources);
  // budget.Admit(source) for a datagram just read from socket: true when it
  // is to be parsed. A source that has just become a flooder is refused from
  // then on; should the kernel not take the filter, every datagram is still
  // read as before.
  static bool Admitted(QUdpSocket& socket, DatagramBudget& budget, const std::string& source);
  // The address an answer came from, in the program's one form (dotted IPv4,
  // RFC 5952 IPv6); empty for anything else.
  static std::string SenderText(const QHostAddress& sender);
  // The address a query leaves from: the adapter's own address on the
  // network of the sweep's first target, else its first; empty when it has
  // none (or no adapter of that name is there).
  static std::string SourceAddress(const std::string& adapter, const std::string& first);
};
