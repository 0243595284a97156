/*
 * Stacks rows in a card, the constructor and later callers adding them through the same append.
 */
#include "app/core/ui/pages/row_group.hpp"

namespace quvo::app {

RowGroup::RowGroup(const std::vector<Gtk::Widget *> &rows) : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
  get_style_context()->add_class("quvo-card");
  for (Gtk::Widget *row : rows) {
    append(*row);
  }
}

void RowGroup::append(Gtk::Widget &row) {
  // The line goes before a row, not after it, so three rows get two lines.
  if (!empty_) {
    auto *line = Gtk::make_managed<Gtk::Box>();
    line->get_style_context()->add_class("quvo-divider");
    line->set_size_request(-1, 1);
    pack_start(*line, Gtk::PACK_SHRINK);
    line->show();
  }
  empty_ = false;
  pack_start(row, Gtk::PACK_SHRINK);
  row.show();
}

}  // namespace quvo::app
