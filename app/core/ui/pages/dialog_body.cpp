/*
 * Raises the natural size that a vertical box reports to GTK and passes its minimum through
 * unchanged.
 */
#include "app/core/ui/pages/dialog_body.hpp"

#include <algorithm>

namespace quvo::app {

DialogBody::DialogBody(Size size, int spacing)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, spacing), size_(size) {
  if (size_.padded) {
    get_style_context()->add_class("quvo-dialog-body");
  }
}

void DialogBody::get_preferred_width_vfunc(int &minimum, int &natural) const {
  Gtk::Box::get_preferred_width_vfunc(minimum, natural);
  // Larger content still wins: with a wish of 420, content of 300 reports 420 and content of 500
  // stays 500.
  natural = std::max(natural, size_.naturalWidth);
}

void DialogBody::get_preferred_height_vfunc(int &minimum, int &natural) const {
  Gtk::Box::get_preferred_height_vfunc(minimum, natural);
  natural = std::max(natural, size_.naturalHeight);
}

// GTK asks this one when wrapping children make the height depend on the width, so the height wish
// is applied here too.
void DialogBody::get_preferred_height_for_width_vfunc(int width, int &minimum, int &natural) const {
  Gtk::Box::get_preferred_height_for_width_vfunc(width, minimum, natural);
  natural = std::max(natural, size_.naturalHeight);
}

}  // namespace quvo::app
