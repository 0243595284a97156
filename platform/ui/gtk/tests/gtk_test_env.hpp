#pragma once

#include "platform/async/ops.hpp"
// Starts GTK once per test binary. Tests that need a display skip when there is none, so the
// binary still runs its other cases on a headless machine.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/main.h>

#include <functional>

#include "platform/ui/gtk/tests/toolkit_log_guard.hpp"

namespace quvo::ui::testing {

inline bool gtkReady() {
  static const bool ready = [] {
    installToolkitLogGuard();
    if (!gtk_init_check(nullptr, nullptr)) {
      return false;
    }
    Gtk::Main::init_gtkmm_internals();
    return true;
  }();
  return ready;
}

// Runs the default main context until `done` or the limit (milliseconds) has passed.
inline bool iterateUntil(const std::function<bool()> &done, int limitMs = 3000) {
  return quvo::async::runUntil(done, quvo::async::Millis(limitMs));
}

// Lets pending idle work and redraws run.
inline void settle() {
  for (int i = 0; i < 50 && g_main_context_pending(nullptr); ++i) {
    g_main_context_iteration(nullptr, FALSE);
  }
}

}  // namespace quvo::ui::testing

#define QUVO_REQUIRE_DISPLAY()                                   \
  do {                                                           \
    if (!::quvo::ui::testing::gtkReady()) {                      \
      GTEST_SKIP() << "no display to open";                      \
    }                                                            \
  } while (false)
