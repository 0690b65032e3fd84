#pragma once

// What a test of child processes checks it left behind.
class ProcessState {
 public:
  // Descriptors open in this process now.
  static int OpenDescriptors();
  // No child of this process is left, running or unreaped.
  static bool NoChildLeft();
};
