#pragma once

#include <cstddef>
#include <map>
#include <string>

// What answers to a multicast query may cost while it is listened for. Every
// datagram is read, so that a device that floods the socket does not fill the
// kernel's buffer ahead of the others and leave them unheard; but each
// source has only its first few parsed, only so many sources are heard at
// all, and only so many datagrams parsed in all. The listening window bounds
// the time.
class DatagramBudget {
 public:
  // Datagrams read in one go before the event loop has its turn again.
  static constexpr int kPerWake = 256;

  DatagramBudget(int perSource, std::size_t sources, int total)
      : perSource_(perSource), sources_(sources), total_(total) {}

  void Reset();
  // One datagram read from source: true when it is to be parsed.
  bool Admit(const std::string& source);
  // Datagrams parsed since Reset.
  int Admitted() const { return admitted_; }

 private:
  int perSource_;
  std::size_t sources_;
  int total_;
  int admitted_ = 0;
  std::map<std::string, int> heard_;
};
