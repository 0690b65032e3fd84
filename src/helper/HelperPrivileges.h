#pragma once

#include <string>

// What vantrel-arp-helper gives up: before it reads a single argument,
// everything but CAP_NET_RAW; once its packet socket is open, that too. It may
// be installed with cap_net_raw+ep and started by anyone, so it keeps nothing
// it does not need: no other capability, no way to gain one again, no
// descriptor it did not open itself, and no privilege at all while it reads
// frames from the network.
class HelperPrivileges {
 public:
  // Closes every descriptor above 2 and makes sure 0, 1 and 2 are open (on
  // /dev/null when they were not), so that no socket of ours is ever taken
  // for standard output.
  static void CloseInheritedDescriptors();
  // Drops every capability but CAP_NET_RAW from the effective, permitted and
  // inheritable sets (and from the bounding set where that is allowed),
  // clears the ambient set and sets no_new_privs. CAP_NET_RAW stays effective
  // when it was permitted. False, with one line in error, when the kernel
  // refused a step.
  static bool KeepOnlyNetRaw(std::string& error);
  // Clears the effective, permitted and inheritable sets entirely (the
  // ambient set goes with them) and keeps no_new_privs, for the rest of the
  // program's life: an open packet socket needs no capability to send and
  // receive. False, with one line in error, when the kernel refused or a
  // capability is still there afterwards.
  static bool DropAll(std::string& error);
  // Whether CAP_NET_RAW is in the effective set now.
  static bool HoldsNetRaw();
};
