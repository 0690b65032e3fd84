#pragma once

#include <sys/types.h>

#include <string>

// Copies of the build's files for a test that runs them as another user (nobody). A
// build under a folder only its owner may enter (a clone in /root, 0700) is out of that
// user's reach, and the tests must not change the permissions of anybody's clone; the
// copies live in a 0755 folder of their own under the system's temporary folder instead,
// removed with everything in it by the destructor.
//
// Used from the test's main thread, before or after the user's process runs; nothing in it
// blocks beyond copying the files.
class ReachableCopies {
 public:
  static constexpr uid_t kNobody = 65534;

  explicit ReachableCopies(uid_t user = kNobody, gid_t group = kNobody);
  ~ReachableCopies();
  ReachableCopies(const ReachableCopies&) = delete;
  ReachableCopies& operator=(const ReachableCopies&) = delete;

  // The copy of file at relative (for example "bin/vantrel-scan"), with the mode the
  // user needs to run it (0755), or to read it (0644) when it is no program; "" when it
  // could not be made, the reason in Failure().
  std::string Copy(const std::string& file, const std::string& relative, bool program = true);

  // "" when user (with group and no other groups) can reach and run path (read it, when
  // it is no program); else one line that names the cause, e.g.
  // "nobody cannot reach /root/x/build/y: /root is 0700 (owner 0)".
  static std::string WhyUnreachable(const std::string& path, uid_t user = kNobody, gid_t group = kNobody,
                                    bool program = true);

  bool Ready() const { return failure_.empty(); }
  const std::string& Folder() const { return folder_; }
  const std::string& Failure() const { return failure_; }

 private:
  uid_t user_;
  gid_t group_;
  std::string folder_;
  std::string failure_;
};
