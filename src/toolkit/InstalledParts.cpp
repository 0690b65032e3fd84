#include "toolkit/InstalledParts.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "toolkit/kwTools.h"

#ifndef VANTREL_PARTS_FROM_BINDIR
#error "VANTREL_PARTS_FROM_BINDIR: the parts folder relative to the programs' folder, set by the build"
#endif

// The program's folder is a real one (read from /proc/self/exe), so taking "bin/.." away
// lexically names the same folder, as it is shown in messages.
std::string InstalledParts::FolderFor(const std::string& programFolder) {
  return (std::filesystem::path(programFolder) / VANTREL_PARTS_FROM_BINDIR).lexically_normal().string();
}

std::string InstalledParts::Folder() { return FolderFor(kwTools::ProgramFolder()); }

std::string InstalledParts::Find(std::string_view name, const char* variable, bool executable) {
  if (const char* chosen = std::getenv(variable); chosen != nullptr && *chosen != '\0') return chosen;
  const std::string file(name);
  for (const std::string& candidate : {kwTools::ProgramFolder() + "/" + file, Folder() + "/" + file}) {
    if (::access(candidate.c_str(), executable ? X_OK : R_OK) == 0) return candidate;
  }
  return {};
}
