/*
 * Makes a folder that a given user, usually nobody, can enter and run programs from, and copies
 * build files into it. The constructor tries the temporary directories, first for one without
 * nosuid and then for any, makes a 0755 folder in the one it picks, or records why it could not.
 * Copy places each file under that folder with a mode the user can use and checks the result with
 * WhyUnreachable. Any failure is kept in failure_, after which Copy returns empty; the destructor
 * removes the folder with everything in it.
 */
#include "support/ReachableCopies.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace {
std::string Who(uid_t user) { return user == ReachableCopies::kNobody ? "nobody" : "uid " + std::to_string(user); }

std::string Mode(mode_t mode) {
  char text[8];
  // Keeps the setuid, setgid and sticky bits as well; a directory's mode 040700 reads "0700".
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// The permission bits that apply to user: the owner's, the group's or everybody else's.
bool Allows(const struct stat& st, uid_t user, gid_t group, mode_t owner, mode_t grouped, mode_t others) {
  if (st.st_uid == user) return (st.st_mode & owner) != 0;
  if (st.st_gid == group) return (st.st_mode & grouped) != 0;
  return (st.st_mode & others) != 0;
}
}  // namespace

std::string ReachableCopies::WhyUnreachable(const std::string& path, uid_t user, gid_t group, bool program) {
  // Resolved against the working directory and normalised lexically, then walked from the root one
  // component at a time.
  const std::filesystem::path target = std::filesystem::absolute(path).lexically_normal();
  std::filesystem::path walked;
  for (const auto& part : target) {
    walked /= part;
    struct stat st {};
    // stat follows symbolic links, so the rights checked are those of what a link points to.
    if (::stat(walked.c_str(), &st) != 0)
      return Who(user) + " cannot reach " + path + ": " + walked.string() + " is missing";
    const bool last = walked == target;
    // Every directory on the way needs the search bit for the user.
    if (S_ISDIR(st.st_mode) && !Allows(st, user, group, S_IXUSR, S_IXGRP, S_IXOTH)) {
      return Who(user) + " cannot reach " + path + ": " + walked.string() + " is " + Mode(st.st_mode) + " (owner " +
             std::to_string(st.st_uid) + ")";
    }
    // Only the final non-directory needs execute (a program) or read (any other file); a directory
    // target needs search alone.
    if (last && !S_ISDIR(st.st_mode) &&
        !(program ? Allows(st, user, group, S_IXUSR, S_IXGRP, S_IXOTH)
                  : Allows(st, user, group, S_IRUSR, S_IRGRP, S_IROTH))) {
      return Who(user) + (program ? " cannot run " : " cannot read ") + path + ": it is " + Mode(st.st_mode) +
             " (owner " + std::to_string(st.st_uid) + ")";
    }
  }
  return {};
}

ReachableCopies::ReachableCopies(uid_t user, gid_t group) : user_(user), group_(group) {
  // The first temporary folder the user can reach and run programs from; one that also
  // honours file capabilities (no nosuid) before one that does not.
  std::vector<std::string> candidates;
  if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp) candidates.emplace_back(tmp);
  candidates.insert(candidates.end(), {"/tmp", "/var/tmp"});
  std::string chosen, why;
  // The first pass accepts only a folder without nosuid, so file capabilities on copies work
  // there; the second accepts nosuid too.
  for (const bool needSuid : {true, false}) {
    for (const std::string& candidate : candidates) {
      struct statvfs fs {};
      if (const std::string wrong = WhyUnreachable(candidate, user, group); !wrong.empty()) {
        // Only the first reason is kept, and it is reported if no candidate qualifies.
        if (why.empty()) why = wrong;
      } else if (::statvfs(candidate.c_str(), &fs) != 0 || (fs.f_flag & ST_NOEXEC) != 0) {
        if (why.empty()) why = candidate + " is mounted noexec";
      } else if (!needSuid || (fs.f_flag & ST_NOSUID) == 0) {
        chosen = candidate;
        break;
      }
    }
    if (!chosen.empty()) break;
  }
  if (chosen.empty()) {
    failure_ = "no temporary folder from which " + Who(user) + " may run copies of the build: " + why;
    return;
  }
  std::string pattern = chosen + "/vantrel-copies-XXXXXX";
  // mkdtemp creates the folder 0700; chmod opens it so the user can enter it.
  if (!::mkdtemp(pattern.data()) || ::chmod(pattern.c_str(), 0755) != 0) {
    failure_ = "cannot make a folder in " + chosen + " for copies of the build";
    return;
  }
  folder_ = pattern;
}

ReachableCopies::~ReachableCopies() {
  std::error_code ignored;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
}

std::string ReachableCopies::Copy(const std::string& file, const std::string& relative, bool program) {
  if (!Ready()) return {};
  const std::filesystem::path copy = std::filesystem::path(folder_) / relative;
  std::error_code error;
  // Each folder on the way is made 0755, whatever the umask says.
  for (std::filesystem::path folder = copy.parent_path(); folder != folder_ && !folder.empty();
       folder = folder.parent_path()) {
    std::filesystem::create_directories(folder, error);
    ::chmod(folder.c_str(), 0755);
  }
  std::filesystem::copy_file(file, copy, std::filesystem::copy_options::overwrite_existing, error);
  if (error || ::chmod(copy.c_str(), program ? 0755 : 0644) != 0) {
    failure_ = "cannot copy " + file + " to " + copy.string() + ": " + error.message();
    return {};
  }
  // Checks the finished copy from the root down, so a folder that is still unreachable is caught
  // here.
  if (const std::string wrong = WhyUnreachable(copy, user_, group_, program); !wrong.empty()) {
    failure_ = wrong;
    return {};
  }
  return copy;
}
