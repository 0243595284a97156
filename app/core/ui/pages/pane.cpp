#include "app/core/ui/pages/pane.hpp"

namespace quvo::app {

Pane::Pane(Gtk::Widget &child, int padding) : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
  get_style_context()->add_class("quvo-card");
  // Margins on the child keep the padding inside the card's border.
  child.property_margin() = padding;
  pack_start(child, Gtk::PACK_EXPAND_WIDGET);
  child.show();
}

}  // namespace quvo::app
