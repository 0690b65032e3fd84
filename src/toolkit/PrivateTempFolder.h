#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/UniqueFd.h"

// The user's private scratch folder. The program may run elevated, and an
// elevated instance may have inherited the user's environment (su, sudo -E),
// so a predictable name in a shared folder must never let somebody else plant
// a link or a folder of their own there, and root must never take over the
// user's folder: the folder belongs to the effective user, is created 0700,
// and is refused unless it is a real folder owned by that user.
//
// When the per-user folder is refused (somebody else created it first), the
// process makes a fresh folder of its own with an unguessable name instead,
// keeps it for its whole life and removes it at exit.
class PrivateTempFolder {
 public:
  struct Result {
    std::string path;  // ends with "/"; empty on failure
    int error = 0;     // errno of the failing step
  };

  // $XDG_RUNTIME_DIR/vantrel/ when that folder is the effective user's and
  // closed to others, else ($TMPDIR or /tmp)/vantrel-EUID/, else this
  // process's fresh folder beside it. TMPDIR counts only when it is the
  // effective user's or root's and, when others may write there, sticky.
  static Result Locate();
  // The same checks for a folder named by the caller (tests use it).
  static Result Ensure(const std::string& folder);

  // Writes data to a new file of its own, named pathPrefix + "." + six random
  // characters, created exclusively (never through a link) with the given mode.
  // Returns its path, or empty text (errno set) with nothing left behind.
  static std::string WriteNewFile(const std::string& pathPrefix, std::string_view data, mode_t mode);

  // A file written like WriteNewFile's, which its writer holds: it is locked
  // (flock) before it receives a byte and stays locked while lock is open.
  // Give it up by renaming or removing it first, then closing lock.
  struct HeldFile {
    std::string path;  // empty on failure (errno set), with nothing left behind
    UniqueFd lock;
  };
  static HeldFile WriteHeldFile(const std::string& pathPrefix, std::string_view data, mode_t mode);

  // Every byte of data to fd, a write cut short or interrupted taken up again:
  // 0, or the errno of the write that failed (ENOSPC for one that wrote nothing).
  static int WriteWhole(int fd, std::string_view data);

  // Removes the files named pathPrefix + "." + six letters or digits that a
  // process ended (killed, crashed) before renaming or removing: WriteNewFile's
  // and WriteHeldFile's both. A file held by a live writer is left alone: its
  // lock is the proof that somebody still needs it. Only for a private folder,
  // where every such name is one of ours. Returns how many were removed.
  static int RemoveAbandonedFiles(const std::string& pathPrefix);
};
