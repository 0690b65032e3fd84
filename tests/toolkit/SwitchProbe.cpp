// Prints which start-up switches this process sees, the way the program looks
// for them: one line per switch, "/Advanced yes" or "/Advanced no".
#include <cstdio>
#include <string>

#include "toolkit/kwTools.h"

int main() {
  const std::string arguments = kwTools::Arguments();
  std::printf("/Advanced %s\n", kwTools().HasSwitch("/Advanced") ? "yes" : "no");
  std::printf("/SetEmulation %s\n", arguments.find("/SetEmulation") != std::string::npos ? "yes" : "no");
  return 0;
}
