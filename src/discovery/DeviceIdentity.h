#pragma once

#include <array>
#include <string>
#include <string_view>

#include "discovery/DeviceField.h"

// What a device says about itself, one value per field of kDeviceFields.
// Every text came from the network and was cleaned (UntrustedText::Clean)
// before it was stored here; it is still shown as plain text only.
class DeviceIdentity {
 public:
  const std::string& Get(DeviceField field) const { return values_[static_cast<std::size_t>(field)]; }
  void Set(DeviceField field, std::string value) { values_[static_cast<std::size_t>(field)] = std::move(value); }

  bool Empty() const;
  // The Device column: the ONVIF name and hardware ("Gate camera (VX-200)"),
  // else the page title, else the DNS name.
  std::string Best() const;
  // Every field known, one "Label: value" line each, for the row's tooltip.
  std::string Details() const;
  // Takes every field that other knows; keeps the rest. Methods is the
  // exception: the names of both, each once.
  void Merge(const DeviceIdentity& other);
  // Names a way of discovery in Methods, once.
  void AddMethod(std::string_view name);
  static constexpr std::string_view kMethodSeparator = ", ";
  bool operator==(const DeviceIdentity&) const = default;

 private:
  std::array<std::string, kDeviceFieldCount> values_;
};
