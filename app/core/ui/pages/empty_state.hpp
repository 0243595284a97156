#pragma once
// Nothing to show yet: the info tone's mark with an icon, a title, a detail and an action.

#include <string>

#include "app/core/ui/pages/state_layout.hpp"

namespace quvo::app {

class EmptyState : public StateLayout {
 public:
  EmptyState(const std::string &iconName, const std::string &title,
             const std::string &detail = {}, Gtk::Widget *action = nullptr, bool inPane = false);
};

}  // namespace quvo::app
