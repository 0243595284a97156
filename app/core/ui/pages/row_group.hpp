#pragma once
// A card of rows stacked full width, with a 1 px line between neighbours.

#include <vector>

#include <gtkmm/box.h>

namespace quvo::app {

class RowGroup : public Gtk::Box {
 public:
  explicit RowGroup(const std::vector<Gtk::Widget *> &rows = {});
  void append(Gtk::Widget &row);

 private:
  bool empty_ = true;
};

}  // namespace quvo::app
