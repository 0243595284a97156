/*
 * Wraps one control in a box and sets the label as the control's accessible name.
 */
#include "app/core/ui/pages/row_action.hpp"

namespace quvo::app {

RowAction::RowAction(const std::string &label, Gtk::Widget &control) {
  pack_start(control, Gtk::PACK_EXPAND_WIDGET);
  control.show();
  control.get_accessible()->set_name(label);
}

}  // namespace quvo::app
