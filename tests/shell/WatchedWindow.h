#pragma once

#include <chrono>

#include "shell/MainWindow.h"

// The program's window, noting when its sweep's identity probe said it would
// learn nothing more: a lab test waits for that rather than for a guessed time.
class WatchedWindow : public MainWindow {
 public:
  using MainWindow::MainWindow;

  void IdentityFinished() override {
    MainWindow::IdentityFinished();
    identityFinished = true;
    identityFinishedAt = std::chrono::steady_clock::now();
  }

  bool identityFinished = false;
  std::chrono::steady_clock::time_point identityFinishedAt{};
};
