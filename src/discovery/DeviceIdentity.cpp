/*
 * Keeps one text per device field, indexed by the enumeration's value, and builds from them the
 * Device column, the tooltip and merged identities; Methods holds a separator-joined list that
 * Merge and AddMethod keep free of duplicates.
 */
#include "discovery/DeviceIdentity.h"

#include <algorithm>

namespace {
// Checked at compile time: Get and Details both rely on entry i describing field i.
constexpr bool InEnumOrder() {
  for (std::size_t i = 0; i < kDeviceFields.size(); ++i) {
    if (static_cast<std::size_t>(kDeviceFields[i].field) != i) return false;
  }
  return true;
}
static_assert(InEnumOrder(), "kDeviceFields lists every DeviceField once, in the order of the enumeration");
}  // namespace

bool DeviceIdentity::Empty() const {
  return std::all_of(values_.begin(), values_.end(), [](const std::string& v) { return v.empty(); });
}

std::string DeviceIdentity::Best() const {
  const std::string& name = Get(DeviceField::Name);
  const std::string& model = Get(DeviceField::Model);
  // Example: name "Gate camera", model empty, title "Login" gives "Gate camera"; with all four
  // empty the result is the DNS name, possibly empty.
  if (!name.empty() && !model.empty()) return name + " (" + model + ")";
  if (!name.empty()) return name;
  if (!model.empty()) return model;
  if (!Get(DeviceField::Title).empty()) return Get(DeviceField::Title);
  return Get(DeviceField::Dns);
}

std::string DeviceIdentity::Details() const {
  std::string out;
  for (const DeviceFieldInfo& info : kDeviceFields) {
    const std::string& value = Get(info.field);
    if (value.empty()) continue;
    if (!out.empty()) out += '\n';
    out.append(info.label);
    out += ": " + value;
  }
  return out;
}

void DeviceIdentity::Merge(const DeviceIdentity& other) {
  for (std::size_t i = 0; i < values_.size(); ++i) {
    if (other.values_[i].empty()) continue;
    if (static_cast<DeviceField>(i) == DeviceField::Methods) {
      // Every method that heard the device stays named, not only the last.
      std::string_view names = other.values_[i];
      // Splits other's list at each separator: "ARP, mDNS" adds "ARP" then "mDNS", each skipped if
      // already named.
      while (!names.empty()) {
        const std::size_t cut = names.find(kMethodSeparator);
        AddMethod(names.substr(0, cut));
        names = cut == std::string_view::npos ? std::string_view() : names.substr(cut + kMethodSeparator.size());
      }
      continue;
    }
    // A nonempty value in other replaces ours; an empty one never erases.
    values_[i] = other.values_[i];
  }
}

void DeviceIdentity::AddMethod(std::string_view name) {
  if (name.empty()) return;
  std::string& methods = values_[static_cast<std::size_t>(DeviceField::Methods)];
  std::string_view known = methods;
  while (!known.empty()) {
    const std::size_t cut = known.find(kMethodSeparator);
    // Compares whole names only, so "ARP" does not match inside "ARP probe".
    if (known.substr(0, cut) == name) return;
    known = cut == std::string_view::npos ? std::string_view() : known.substr(cut + kMethodSeparator.size());
  }
  // Names are the program's own, a dozen at most: the text stays short.
  if (!methods.empty()) methods += kMethodSeparator;
  methods += name;
}
