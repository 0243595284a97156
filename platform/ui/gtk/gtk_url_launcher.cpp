#include "platform/ui/gtk/gtk_url_launcher.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

namespace quvo::ui {

async::Task<bool> GtkUrlLauncher::launch(std::string url) {
  GError *error = nullptr;
  gboolean shown = FALSE;
  if (parent_ != nullptr) {
    shown = gtk_show_uri_on_window(parent_->gobj(), url.c_str(), GDK_CURRENT_TIME, &error);
  } else {
    shown = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error);
  }
  if (error != nullptr) {
    // The address itself may carry a token; log only why it failed.
    g_message("No handler opened the address: %s", error->message);
    g_error_free(error);
  }
  co_return shown == TRUE;
}

}  // namespace quvo::ui
