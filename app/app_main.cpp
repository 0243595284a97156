// TEMPORARY ROOT of the application library: shows the product name so the program's
// window has its first frame. The application's own root screen replaces this file.

#include <gtkmm/container.h>
#include <gtkmm/label.h>
#include <gtkmm/main.h>

#include "platform/engine/app_entry.h"

extern "C" QUVO_APP_EXPORT int quvo_app_main(const QuvoAppContext *context) {
  if (context == nullptr || context->abiVersion != QUVO_APP_ABI_VERSION ||
      context->view == nullptr) {
    return 2;
  }
  // GTK belongs to the program; only gtkmm's wrappers are set up here.
  Gtk::Main::init_gtkmm_internals();
  Gtk::Container *view = Glib::wrap(context->view);
  auto *label = Gtk::manage(new Gtk::Label("Quvo Remote"));
  label->show();
  view->add(*label);
  return 0;
}
