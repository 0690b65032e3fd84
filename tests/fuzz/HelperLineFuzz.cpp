// The ARP helper's output, line by line, as its client judges it: the helper
// is our own program, but its lines cross a pipe from a process that holds a
// capability and could be replaced, so nothing it says is taken on trust.
#include <cstdint>
#include <vector>

#include "FuzzInput.h"
#include "link/ArpHelperProtocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  ArpHelperProtocol::Arguments asked;
  asked.interface = "eth0";
  asked.first = 0xc0a80100u | input.Byte();  // 192.168.1.x
  asked.count = 1 + input.Byte() % ArpHelperProtocol::kMaxCount;
  std::vector<ArpHelperProtocol::Heard> heard(static_cast<std::size_t>(asked.count));
  std::string_view text = input.RestText();
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, std::min(end, ArpHelperProtocol::kMaxLineBytes));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const ArpHelperProtocol::Line read = ArpHelperProtocol::ParseLine(line);
    if (read.kind == ArpHelperProtocol::Line::Kind::kRefused) continue;
    const ArpHelperProtocol::Judgement judgement = ArpHelperProtocol::Judge(asked, read, heard);
    if (!judgement.refusal.empty()) continue;
    if (judgement.index < 0 || judgement.index >= asked.count) __builtin_trap();
    ArpHelperProtocol::Heard& entry = heard[static_cast<std::size_t>(judgement.index)];
    ArpHelperProtocol::Take(read, entry);
    if (entry.macs.size() > ArpHelperProtocol::kMaxMacsPerTarget) __builtin_trap();
  }
  return 0;
}
