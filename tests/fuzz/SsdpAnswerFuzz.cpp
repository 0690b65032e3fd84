// An SSDP answer or announcement: any host on the link can send any datagram
// to the search's port.
#include <algorithm>
#include <cstdint>
#include <string>

#include "FuzzInput.h"
#include "base/UntrustedText.h"
#include "discovery/SsdpAnswer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  const std::string_view datagram = input.RestText();
  if (const auto answer = SsdpAnswer::Parse(datagram)) {
    // Only a plain http:// URL within its bound, nothing to hide in it.
    const std::string& location = answer->location;
    if (location.size() > SsdpAnswer::kMaxLocation || location.size() <= 7) __builtin_trap();
    std::string scheme = location.substr(0, 7);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    if (scheme != "http://") __builtin_trap();
    if (!std::all_of(location.begin(), location.end(), [](char c) { return c > ' ' && c < 0x7F && c != '\\'; }))
      __builtin_trap();
    for (const std::string* text : {&answer->server, &answer->usn, &answer->st}) {
      if (UntrustedText::Clean(*text) != *text) __builtin_trap();
    }
  }
  // Our own search, whatever it asks for, is never taken for an answer.
  if (SsdpAnswer::Parse(SsdpAnswer::Search(datagram.substr(0, 64), static_cast<int>(size % 9) - 2))) __builtin_trap();
  return 0;
}
