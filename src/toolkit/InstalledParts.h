#pragma once

#include <string>
#include <string_view>

// Where the program finds its own parts (the browser-pane module, the ARP
// helper): the file an environment variable names, else the file beside the
// running program (a build folder), else the file in the parts folder the
// install rules put it in, reached from the program's own location so that an
// installed tree works wherever its prefix is. Never a path of the build.
class InstalledParts {
 public:
  // The parts folder of a program installed at programFolder.
  static std::string FolderFor(const std::string& programFolder);
  // The running program's parts folder.
  static std::string Folder();
  // The first of: $variable (when set and not empty, taken as it stands), the
  // file beside the program, the file in the parts folder. Files count only
  // when they are there and, with executable, may be run; empty when none is.
  static std::string Find(std::string_view name, const char* variable, bool executable);
};
