// The ARP helper's output, line by line, as its client judges it: the helper
// is our own program, but its lines cross a pipe from a process that holds a
// capability and could be replaced, so nothing it says is taken on trust.
// The first byte chooses a sweep of one /24 or of a range.
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "link/ArpHelperProtocol.h"

namespace {

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, std::min(end, ArpHelperProtocol::kMaxLineBytes)));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return lines;
}

void OneSlash24(FuzzInput& input) {
  ArpHelperProtocol::Arguments asked;
  asked.interface = "eth0";
  asked.first = 0xc0a80100u | input.Byte();  // 192.168.1.x
  asked.count = 1 + input.Byte() % ArpHelperProtocol::kMaxCount;
  std::vector<ArpHelperProtocol::Heard> heard(static_cast<std::size_t>(asked.count));
  for (const std::string_view line : Lines(input.RestText())) {
    const ArpHelperProtocol::Line read = ArpHelperProtocol::ParseLine(line);
    if (read.kind == ArpHelperProtocol::Line::Kind::kRefused) continue;
    const ArpHelperProtocol::Judgement judgement = ArpHelperProtocol::Judge(asked, read, heard);
    if (!judgement.refusal.empty()) continue;
    if (judgement.index < 0 || judgement.index >= asked.count) __builtin_trap();
    ArpHelperProtocol::Heard& entry = heard[static_cast<std::size_t>(judgement.index)];
    ArpHelperProtocol::Take(read, entry);
    if (entry.macs.size() > ArpHelperProtocol::kMaxMacsPerTarget) __builtin_trap();
  }
}

// 192.168.1.0/24 and a run of up to 65,535 addresses after 10.0.0.0.
void Range(FuzzInput& input) {
  ArpHelperProtocol::Arguments asked;
  asked.interface = "eth0";
  asked.range = true;
  asked.rate = 500;
  const std::uint32_t run = 1 + input.Short() % 65280;
  std::string error;
  asked.targets = *Ipv4RangeList::Parse(
      "192.168.1.0/24,10.0.0.0-" + Ipv4Address::FromHostOrder(0x0A000000u + run - 1).Text(), error);
  ArpHelperProtocol::RangeHeard heard;
  std::uint32_t asks = 0;
  for (const std::string_view line : Lines(input.RestText())) {
    const ArpHelperProtocol::Line read = ArpHelperProtocol::ParseLine(line);
    const ArpHelperProtocol::Judgement judgement = ArpHelperProtocol::JudgeRange(asked, read, heard);
    if (!judgement.refusal.empty()) continue;
    if (read.kind == ArpHelperProtocol::Line::Kind::kReply &&
        (judgement.index < 0 ||
         asked.targets.At(static_cast<std::uint32_t>(judgement.index)).HostOrder() != read.address)) {
      __builtin_trap();
    }
    ArpHelperProtocol::TakeRange(read, judgement.index, heard);
    if (read.kind == ArpHelperProtocol::Line::Kind::kAsked) {
      if (read.asked <= asks || read.asked > asked.targets.Count()) __builtin_trap();
      asks = read.asked;
    }
    if (heard.pairs.size() > ArpHelperProtocol::kMaxRangeReplies || heard.asked != asks) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  if (input.Byte() % 2 == 0) {
    OneSlash24(input);
  } else {
    Range(input);
  }
  return 0;
}
