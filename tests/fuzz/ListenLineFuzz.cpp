// The helper's listening mode: its command line (anyone who can run the
// helper chooses it) and its output as the client reads it (the lines cross a
// pipe from a process that holds a capability, and carry what devices sent).
// The first byte picks which.
#include <cstdint>
#include <vector>

#include "FuzzInput.h"
#include "link/LinkListenProtocol.h"

namespace {

void Arguments(FuzzInput& input) {
  std::string error;
  const auto arguments = LinkListenProtocol::Parse(input.RestTexts(16), error);
  if (!arguments) {
    for (const char c : error) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) __builtin_trap();
    }
    return;
  }
  std::string again;
  if (LinkListenProtocol::Parse(LinkListenProtocol::Build(*arguments), again) != arguments) __builtin_trap();
}

void Lines(FuzzInput& input) {
  using Kind = LinkListenProtocol::Line::Kind;
  LinkListenProtocol::Heard heard;
  std::string_view text = input.RestText();
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, std::min(end, LinkListenProtocol::kMaxLineBytes));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const LinkListenProtocol::Line read = LinkListenProtocol::ParseLine(line);
    if (!heard.Take(read).empty()) continue;
    if (heard.Count() > LinkListenProtocol::kMaxHeardLines) __builtin_trap();
    if (read.name.size() > LinkListenProtocol::kMaxTextBytes ||
        read.description.size() > LinkListenProtocol::kMaxTextBytes)
      __builtin_trap();
    // What was read is what the helper would have written for it.
    std::string written;
    switch (read.kind) {
      case Kind::kArp:
        written = LinkListenProtocol::ArpLine(read.address, read.mac);
        break;
      case Kind::kFactory:
        written = LinkListenProtocol::FactoryLine(read.address, read.mac);
        break;
      case Kind::kEcho6:
        written = LinkListenProtocol::Echo6Line(read.ipv6, read.mac);
        break;
      case Kind::kDhcp:
        written = LinkListenProtocol::DhcpLine(read.mac, read.address, read.name, read.description);
        break;
      case Kind::kLldp:
        written = LinkListenProtocol::LldpLine(read.mac, read.address, read.name, read.description);
        break;
      case Kind::kUnavailable:
        written = LinkListenProtocol::UnavailableLine(read.part);
        break;
      case Kind::kDone:
        written = LinkListenProtocol::DoneLine();
        break;
      case Kind::kRefused:
        __builtin_trap();
    }
    // One form per line: what was read is exactly what the helper writes for it.
    if (written != std::string(line) + "\n") __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  if (input.Byte() & 1) {
    Arguments(input);
  } else {
    Lines(input);
  }
  return 0;
}
