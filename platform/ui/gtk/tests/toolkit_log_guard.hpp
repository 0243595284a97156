#pragma once
// Widget tests fail on any toolkit complaint: a critical from any library, or a warning from
// GTK, GDK, GLib, Pango, ATK or their C++ wrappers, printed while they run. The check sits in
// the process's one log writer, so it also sees complaints from idle callbacks and destructors
// that run after a test's own assertions.

#include <glib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace quvo::ui::testing {

inline bool isToolkitComplaint(GLogLevelFlags level, const char *domain) {
  if ((level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) != 0) {
    return true;
  }
  if ((level & G_LOG_LEVEL_WARNING) == 0) {
    return false;
  }
  static const char *const kToolkitDomains[] = {"Gtk",   "Gdk",       "GLib",  "GLib-GObject", "GLib-GIO",
                                                "Pango", "GdkPixbuf", "Atk",   "atk-bridge",   "gtkmm",
                                                "glibmm", "giomm",    "atkmm", "pangomm",      "cairo"};
  const char *name = domain != nullptr ? domain : "";
  for (const char *toolkit : kToolkitDomains) {
    if (std::strcmp(name, toolkit) == 0) {
      return true;
    }
  }
  return false;
}

inline GLogWriterOutput failOnToolkitComplaint(GLogLevelFlags level, const GLogField *fields, gsize count,
                                               gpointer) {
  const char *domain = nullptr;
  std::string message;
  for (gsize i = 0; i < count; ++i) {
    if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0) {
      domain = static_cast<const char *>(fields[i].value);
    } else if (std::strcmp(fields[i].key, "MESSAGE") == 0) {
      message = fields[i].length < 0 ? std::string(static_cast<const char *>(fields[i].value))
                                     : std::string(static_cast<const char *>(fields[i].value),
                                                   static_cast<size_t>(fields[i].length));
    }
  }
  if (isToolkitComplaint(level, domain)) {
    ADD_FAILURE() << "toolkit " << ((level & G_LOG_LEVEL_WARNING) != 0 ? "warning" : "critical") << " ("
                  << (domain != nullptr ? domain : "no domain") << "): " << message;
  }
  return g_log_writer_default(level, fields, count, nullptr);
}

// Installs the check once per process; call it before the toolkit starts.
inline void installToolkitLogGuard() {
  static const bool installed = [] {
    g_log_set_writer_func(failOnToolkitComplaint, nullptr, nullptr);
    return true;
  }();
  (void)installed;
}

}  // namespace quvo::ui::testing
