#pragma once
// Empties a container whose children a view builds anew on every change.
//
// A gtkmm 3 container that only removes a child handed to it with `Gtk::manage` leaves that
// child alive, and a view that deletes its children by hand must know how each was made.
// Destroying them through GTK frees managed children with everything inside them, so views
// give every rebuilt child to its container with `Gtk::manage` and empty it with this.

namespace Gtk {
class Container;
}

namespace quvo::ui {

void destroyChildren(Gtk::Container &container);

}  // namespace quvo::ui
