#pragma once

#include <cstddef>
#include <string>

// A file system of a few pages of its own, mounted on an empty folder of the
// test's, so that a test can fill it and see what a full disk does to a write.
// It is a tmpfs mounted in a mount namespace of the calling thread's own (its
// mounts do not reach the host), so only that thread sees it: the code under
// test must write from it. Needs root; Failure() tells why it could not be had.
class SmallFileSystem {
 public:
  // folder: an existing empty folder; bytes: the file system's size.
  SmallFileSystem(const std::string& folder, std::size_t bytes);
  // Unmounts it and goes back to the mount namespace the thread had.
  ~SmallFileSystem();
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  // Empty when it is mounted.
  const std::string& Failure() const { return failure_; }
  // Takes every byte still free with a file of its own ("filler"): a later
  // write fails with ENOSPC. False when something else went wrong.
  bool Fill();

 private:
  std::string folder_;
  std::string failure_;
  int originalMount_ = -1;
  bool mounted_ = false;
};
