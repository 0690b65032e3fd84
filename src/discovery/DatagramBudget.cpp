#include "discovery/DatagramBudget.h"

void DatagramBudget::Reset() {
  admitted_ = 0;
  heard_.clear();
}

bool DatagramBudget::Admit(const std::string& source) {
  if (admitted_ >= total_) return false;
  auto known = heard_.find(source);
  if (known == heard_.end()) {
    if (heard_.size() >= sources_) return false;
    known = heard_.emplace(source, 0).first;
  }
  if (known->second >= perSource_) return false;
  ++known->second;
  ++admitted_;
  return true;
}
