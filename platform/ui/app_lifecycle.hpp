#pragma once
// The application's place on the desktop, worked out from what its window reports: Active
// while it has the input focus, Inactive while shown without focus, Hidden while minimised
// or unmapped. `resumed` fires when the window comes back from Hidden (the moment to refresh
// what may have gone stale). The GTK side (`quvo::ui::WindowLifecycle`) feeds the facts in.

#include "platform/ui/signal.hpp"

namespace quvo::ui {

enum class AppLifecycleState { Active, Inactive, Hidden };

class AppLifecycle {
 public:
  [[nodiscard]] AppLifecycleState state() const { return state_; }

  Signal<AppLifecycleState> &changed() { return changed_; }
  Signal<> &resumed() { return resumed_; }

  // The window's current facts; notifies only when the state they give differs.
  void update(bool shown, bool focused) {
    const AppLifecycleState next = !shown ? AppLifecycleState::Hidden
                                   : focused ? AppLifecycleState::Active
                                             : AppLifecycleState::Inactive;
    if (next == state_) {
      return;
    }
    const AppLifecycleState previous = state_;
    state_ = next;
    changed_.emit(next);
    if (previous == AppLifecycleState::Hidden) {
      resumed_.emit();
    }
  }

 private:
  // Until the window is first shown the application counts as hidden.
  AppLifecycleState state_ = AppLifecycleState::Hidden;
  Signal<AppLifecycleState> changed_;
  Signal<> resumed_;
};

}  // namespace quvo::ui
