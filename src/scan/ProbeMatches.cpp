/*
 * Probe and Host return empty text, and Parse returns no value, whatever they are given.
 */
#include "scan/ProbeMatches.h"

std::string ProbeMatches::Probe(const std::string&) { return {}; }

std::optional<std::vector<ProbeMatches::Match>> ProbeMatches::Parse(std::string_view, const std::string&) {
  return std::nullopt;
}

std::string ProbeMatches::Host(const std::string&) { return {}; }
