#pragma once
// Loading failed: the danger tone's mark with a cloud-off icon, the title ("Couldn’t load
// this" unless given), the message, and "Try again" running the retry. Announced.

#include <functional>
#include <string>

#include <gtkmm/button.h>

#include "app/core/ui/pages/state_layout.hpp"

namespace quvo::app {

class ErrorState : public StateLayout {
 public:
  ErrorState(const std::string &message, const std::string &title = {},
             std::function<void()> onRetry = {}, bool inPane = false);

 private:
  static Gtk::Button *makeRetry(std::function<void()> onRetry);
};

}  // namespace quvo::app
