/*
 * Reduces a window's signals to two flags, shown and focused, and passes them to the lifecycle.
 * Every handler ends in `refresh`, which reads the current state afresh, and the constructor calls
 * it once to report the starting state.
 */
#include "platform/ui/gtk/window_lifecycle.hpp"

namespace quvo::ui {

WindowLifecycle::WindowLifecycle(Gtk::Window &window, AppLifecycle &lifecycle)
    : window_(window), lifecycle_(lifecycle) {
  connections_.push_back(window_.property_is_active().signal_changed().connect(
      [this] { refresh(); }));
  connections_.push_back(window_.signal_map().connect([this] { refresh(); }));
  connections_.push_back(window_.signal_unmap().connect([this] { refresh(); }));
  connections_.push_back(window_.signal_window_state_event().connect(
      [this](GdkEventWindowState *event) {
        iconified_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0 ||
                     (event->new_window_state & GDK_WINDOW_STATE_WITHDRAWN) != 0;
        refresh();
        // False lets the event continue to other handlers.
        return false;
      },
      false));
  refresh();
}

WindowLifecycle::~WindowLifecycle() {
  // The handlers capture `this`, and the window may outlive this object.
  for (auto &c : connections_) {
    c.disconnect();
  }
}

void WindowLifecycle::refresh() {
  const bool shown = window_.get_mapped() && !iconified_;
  // A window that is not shown is never reported as focused.
  lifecycle_.update(shown, shown && window_.is_active());
}

}  // namespace quvo::ui
