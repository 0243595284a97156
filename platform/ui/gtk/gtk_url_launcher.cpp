#include "platform/ui/gtk/gtk_url_launcher.hpp"
#include "platform/async/gerror_ptr.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

namespace quvo::ui {

async::Task<bool> GtkUrlLauncher::launch(std::string url) {
  quvo::GErrorPtr error;
  gboolean shown = FALSE;
  if (parent_ != nullptr) {
    shown = gtk_show_uri_on_window(parent_->gobj(), url.c_str(), GDK_CURRENT_TIME,
                                   quvo::out(error));
  } else {
    shown = g_app_info_launch_default_for_uri(url.c_str(), nullptr, quvo::out(error));
  }
  if (error) {
    // The address itself may carry a token; log only why it failed.
    g_message("No handler opened the address: %s", error->message);
  }
  co_return shown == TRUE;
}

}  // namespace quvo::ui
