#include "discovery/DeviceIdentity.h"

#include <utility>

bool DeviceIdentity::Empty() const {
  return name.empty() && model.empty() && location.empty() && onvif.empty() && title.empty() && server.empty() &&
         dns.empty();
}

std::string DeviceIdentity::Best() const {
  if (!name.empty() && !model.empty()) return name + " (" + model + ")";
  if (!name.empty()) return name;
  if (!model.empty()) return model;
  if (!title.empty()) return title;
  return dns;
}

std::string DeviceIdentity::Details() const {
  const std::pair<const char*, const std::string*> fields[] = {
      {"Name", &name},         {"Model", &model},  {"Location", &location},   {"Page title", &title},
      {"Web server", &server}, {"DNS name", &dns}, {"ONVIF endpoint", &onvif}};
  std::string out;
  for (const auto& [label, value] : fields) {
    if (value->empty()) continue;
    if (!out.empty()) out += '\n';
    out += std::string(label) + ": " + *value;
  }
  return out;
}

void DeviceIdentity::Merge(const DeviceIdentity& other) {
  for (auto [mine, theirs] :
       {std::pair{&name, &other.name}, std::pair{&model, &other.model}, std::pair{&location, &other.location},
        std::pair{&onvif, &other.onvif}, std::pair{&title, &other.title}, std::pair{&server, &other.server},
        std::pair{&dns, &other.dns}}) {
    if (!theirs->empty()) *mine = *theirs;
  }
}
