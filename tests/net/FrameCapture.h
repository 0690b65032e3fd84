#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/UniqueFd.h"

// The frames the computer sends on one of its lab adapters, as the cable
// carries them: a packet socket (ETH_P_ALL) that keeps the outgoing frames a
// predicate picks, with the kernel's time stamp of each. What a rate is
// checked against, rather than the sender's own word.
class FrameCapture {
 public:
  using Pick = std::function<bool(std::span<const std::uint8_t> frame)>;

  // Starts reading at once; Valid() is false when the socket could not be had.
  FrameCapture(const std::string& adapter, Pick pick);
  ~FrameCapture();
  FrameCapture(const FrameCapture&) = delete;
  FrameCapture& operator=(const FrameCapture&) = delete;

  bool Valid() const { return fd_.Valid(); }
  // The send times of the frames picked so far, in order.
  std::vector<std::chrono::nanoseconds> Times() const;
  // The most frames within any one second (from one frame's time, that
  // frame included, to just before a second later).
  static std::size_t MostInOneSecond(std::vector<std::chrono::nanoseconds> times);

  static bool IsArpRequest(std::span<const std::uint8_t> frame);
  static bool IsIcmpEchoRequest(std::span<const std::uint8_t> frame);

 private:
  void Read();

  UniqueFd fd_;
  UniqueFd stop_;
  Pick pick_;
  mutable std::mutex mutex_;
  std::vector<std::chrono::nanoseconds> times_;  // guarded by mutex_
  std::thread reader_;
};
