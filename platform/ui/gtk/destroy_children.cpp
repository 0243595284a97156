/*
 * Destroys each child through GTK while walking a returned list, so removals do not disturb the
 * loop.
 */
#include "platform/ui/gtk/destroy_children.hpp"

#include <gtkmm/container.h>

namespace quvo::ui {

void destroyChildren(Gtk::Container &container) {
  for (Gtk::Widget *child : container.get_children()) {
    gtk_widget_destroy(GTK_WIDGET(child->gobj()));
  }
}

}  // namespace quvo::ui
