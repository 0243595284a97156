#pragma once

#include "platform/async/ops.hpp"
// GTK for the widget tests: started once with the bundled typeface and the stylesheet; cases
// skip when there is no display.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/main.h>

#include <functional>

#include "platform/ui/gtk/tests/toolkit_log_guard.hpp"

#include "app/core/ui/bundled_fonts.hpp"
#include "app/core/ui/quvo_style.hpp"

namespace quvo::app::testing {

inline bool gtkReady() {
  static const bool ready = [] {
    // Fonts first, so Pango's first font map already knows them.
    ::quvo::ui::testing::installToolkitLogGuard();
    BundledFonts::registerWithFontconfig();
    if (!gtk_init_check(nullptr, nullptr)) {
      return false;
    }
    Gtk::Main::init_gtkmm_internals();
    QuvoStyle::install();
    return true;
  }();
  return ready;
}

// The limit is generous: a widget test shares the machine with the whole parallel test run,
// and a wait that succeeds returns as soon as its condition holds.
inline bool iterateUntil(const std::function<bool()> &done, int limitMs = 10000) {
  return quvo::async::runUntil(done, quvo::async::Millis(limitMs));
}

// Runs the loop for a while so idle relayouts and redraws settle.
inline void settle(int ms = 60) {
  const gint64 until = g_get_monotonic_time() + gint64{ms} * 1000;
  while (g_get_monotonic_time() < until) {
    g_main_context_iteration(nullptr, FALSE);
  }
}

}  // namespace quvo::app::testing

#define QUVO_REQUIRE_DISPLAY()                     \
  do {                                             \
    if (!::quvo::app::testing::gtkReady()) {       \
      GTEST_SKIP() << "no display to open";        \
    }                                              \
  } while (false)
