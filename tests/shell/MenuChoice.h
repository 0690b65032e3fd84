#pragma once

#include <QAction>
#include <QMenu>
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "toolkit/widgets/PopupMenucl.h"

// Plays the person at a popup menu while it lives: notes every item and picks
// choice (none when empty or not offered, or offered but disabled).
class MenuChoice {
 public:
  explicit MenuChoice(std::string choice = {}) : choice_(std::move(choice)) {
    previous_ = PopupMenucl::SetPresenter([this](QMenu& menu) -> QAction* {
      QAction* chosen = nullptr;
      items.clear();
      for (QAction* action : menu.actions()) {
        if (action->isSeparator()) continue;
        items.push_back(action->text().toStdString());
        if (!chosen && !choice_.empty() && items.back() == choice_ && action->isEnabled()) chosen = action;
      }
      return chosen;
    });
  }
  ~MenuChoice() { PopupMenucl::SetPresenter(previous_); }
  MenuChoice(const MenuChoice&) = delete;
  MenuChoice& operator=(const MenuChoice&) = delete;

  bool Offered(const std::string& text) const { return std::find(items.begin(), items.end(), text) != items.end(); }

  std::vector<std::string> items;

 private:
  std::string choice_;
  PopupMenucl::Presenter previous_;
};
