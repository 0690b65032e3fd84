/*
 * Admit counts each datagram against its source and against the totals; Reset clears every count
 * and flooder list for the next listening window.
 */
#include "discovery/DatagramBudget.h"

void DatagramBudget::Reset() {
  admitted_ = 0;
  heard_.clear();
  flooders_.clear();
}

DatagramBudget::Verdict DatagramBudget::Admit(const std::string& source) {
  auto known = heard_.find(source);
  if (known == heard_.end()) {
    if (heard_.size() >= sources_) return Verdict::Skip;
    known = heard_.emplace(source, Source{}).first;
  }
  Source& heard = known->second;
  if (heard.read < kFloodReads) ++heard.read;
  // Fires once per source, on the read that reaches kFloodReads, and that datagram is not parsed.
  if (heard.read == kFloodReads && !heard.flooding && flooders_.size() < kMaxFlooders) {
    heard.flooding = true;
    flooders_.push_back(source);
    return Verdict::Flooding;
  }
  if (admitted_ >= total_ || heard.parsed >= perSource_) return Verdict::Skip;
  ++heard.parsed;
  ++admitted_;
  return Verdict::Parse;
}
