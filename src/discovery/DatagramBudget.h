#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

// What answers to a multicast query may cost while it is listened for. Every
// datagram is read, so that a device that floods the socket does not fill the
// kernel's buffer ahead of the others and leave them unheard; but each
// source has only its first few parsed, only so many sources are heard at
// all, and only so many datagrams parsed in all. The listening window bounds
// the time.
//
// Reading alone does not keep a sustained flood out: a stream faster than the
// reader (a slow or busy computer) still fills the buffer. A source read
// kFloodReads times is therefore named a flooder, once, for the socket to have
// the kernel drop its datagrams from then on (MulticastSocket::Refuse).
class DatagramBudget {
 public:
  // Datagrams read in one go before the event loop has its turn again.
  static constexpr int kPerWake = 256;
  // More than any honest device answers one listening window's queries with
  // (a few per query, each query sent twice), and more than any method's
  // perSource: what the kernel then drops would not have been parsed.
  static constexpr int kFloodReads = 64;
  // Flooders the kernel is asked to drop; a flood from more sources than this
  // forges its sources, and no per-source rule stops it.
  static constexpr std::size_t kMaxFlooders = 16;

  enum class Verdict {
    Parse,
    Skip,
    // Skipped, and the source has just become a flooder (Flooders()).
    Flooding,
  };

  DatagramBudget(int perSource, std::size_t sources, int total)
      : perSource_(perSource), sources_(sources), total_(total) {}

  void Reset();
  // One datagram read from source.
  Verdict Admit(const std::string& source);
  // Datagrams parsed since Reset.
  int Admitted() const { return admitted_; }
  // The sources named Flooding since Reset, in that order.
  const std::vector<std::string>& Flooders() const { return flooders_; }

 private:
  struct Source {
    int parsed = 0;
    int read = 0;  // up to kFloodReads
    bool flooding = false;
  };

  int perSource_;
  std::size_t sources_;
  int total_;
  int admitted_ = 0;
  std::map<std::string, Source> heard_;
  std::vector<std::string> flooders_;
};
