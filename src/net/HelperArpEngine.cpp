#include "net/HelperArpEngine.h"

#include <cerrno>

// Placeholder until the helper program exists: never usable.
std::string HelperArpEngine::Locate() { return {}; }

bool HelperArpEngine::Usable(const std::string&, const std::string&, std::string& why) {
  why = "the ARP helper is not built";
  return false;
}

std::unique_ptr<HelperArpEngine> HelperArpEngine::Start(const std::string&, const Plan&, std::string& why) {
  why = "the ARP helper is not built";
  return nullptr;
}

ArpEngine::Answer HelperArpEngine::Ask(std::uint32_t) { return {{}, ENOSYS}; }

std::string HelperArpEngine::Finish() { return {}; }
