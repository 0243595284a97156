#pragma once
// Feeds a window's focus, minimising and mapping into an `AppLifecycle`.

#include <gtkmm/window.h>

#include "platform/ui/app_lifecycle.hpp"

namespace quvo::ui {

class WindowLifecycle {
 public:
  WindowLifecycle(Gtk::Window &window, AppLifecycle &lifecycle);
  ~WindowLifecycle();
  WindowLifecycle(const WindowLifecycle &) = delete;
  WindowLifecycle &operator=(const WindowLifecycle &) = delete;

 private:
  void refresh();

  Gtk::Window &window_;
  AppLifecycle &lifecycle_;
  bool iconified_ = false;
  std::vector<sigc::connection> connections_;
};

}  // namespace quvo::ui
