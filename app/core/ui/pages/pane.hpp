#pragma once
// A card (surface fill, radius 18, a 1 px line) with padding around one child.

#include <gtkmm/box.h>

namespace quvo::app {

class Pane : public Gtk::Box {
 public:
  Pane(Gtk::Widget &child, int padding = 20);
};

}  // namespace quvo::app
