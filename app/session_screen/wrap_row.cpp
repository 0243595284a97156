/*
 * Measuring and placing share one routine, arrange, so the height GTK is told and the positions
 * the children get come from the same walk over the visible children. The size requests call it
 * without an origin to learn a height, and on_size_allocate calls it with one to place the
 * children. The vector of children holds plain pointers in the order they were added, which is
 * also the layout order.
 */
#include "app/session_screen/wrap_row.hpp"

#include <algorithm>

namespace quvo::app {

WrapRow::WrapRow(int spacing, int lineSpacing) : spacing_(spacing), lineSpacing_(lineSpacing) {
  set_has_window(false);
  set_redraw_on_allocate(false);
}

WrapRow::~WrapRow() = default;

GType WrapRow::child_type_vfunc() const { return Gtk::Widget::get_type(); }

void WrapRow::forall_vfunc(gboolean, GtkCallback callback, gpointer data) {
  // A copy: the callback may remove the child it is given.
  const std::vector<Gtk::Widget *> children = children_;
  for (Gtk::Widget *child : children) {
    callback(child->gobj(), data);
  }
}

void WrapRow::on_add(Gtk::Widget *child) {
  children_.push_back(child);
  child->set_parent(*this);
}

void WrapRow::on_remove(Gtk::Widget *child) {
  const auto found = std::find(children_.begin(), children_.end(), child);
  if (found != children_.end()) {
    // unparent may release the last reference to the child, so its visibility is read first.
    const bool visible = child->get_visible();
    child->unparent();
    children_.erase(found);
    if (visible) {
      queue_resize();
    }
  }
}

Gtk::SizeRequestMode WrapRow::get_request_mode_vfunc() const {
  return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH;
}

// The minimum is the widest child minimum, since a child can have a line to itself; the natural
// width puts all visible children on one line. Natural widths 50, 70 and 40 with spacing 6 give
// 172.
void WrapRow::get_preferred_width_vfunc(int &minimum, int &natural) const {
  minimum = 0;
  natural = 0;
  bool first = true;
  for (Gtk::Widget *child : children_) {
    if (!child->get_visible()) {
      continue;
    }
    int min = 0;
    int nat = 0;
    child->get_preferred_width(min, nat);
    minimum = std::max(minimum, min);
    natural += nat + (first ? 0 : spacing_);
    first = false;
  }
}

void WrapRow::get_preferred_height_vfunc(int &minimum, int &natural) const {
  int minWidth = 0;
  int natWidth = 0;
  get_preferred_width_vfunc(minWidth, natWidth);
  get_preferred_height_for_width_vfunc(minWidth, minimum, natural);
}

void WrapRow::get_preferred_height_for_width_vfunc(int width, int &minimum,
                                                   int &natural) const {
  minimum = natural = const_cast<WrapRow *>(this)->arrange(width, nullptr);
}

void WrapRow::get_preferred_width_for_height_vfunc(int, int &minimum, int &natural) const {
  get_preferred_width_vfunc(minimum, natural);
}

void WrapRow::on_size_allocate(Gtk::Allocation &allocation) {
  set_allocation(allocation);
  arrange(allocation.get_width(), &allocation);
}

int WrapRow::arrange(int width, const Gtk::Allocation *origin) {
  const bool rtl = get_direction() == Gtk::TEXT_DIR_RTL;
  int x = 0;
  int y = 0;
  int lineHeight = 0;
  bool lineEmpty = true;
  for (Gtk::Widget *child : children_) {
    if (!child->get_visible()) {
      continue;
    }
    int minW = 0;
    int natW = 0;
    child->get_preferred_width(minW, natW);
    // A child gets its natural width, cut to the line but not below its minimum: natural 300 and
    // minimum 80 give 200 in a width of 200.
    const int w = std::min(natW, std::max(minW, width));
    // The first child of a line stays there however wide it is. At width 200, spacing 6 and x 120,
    // a child of 80 needs 206 and wraps, while one of 74 just fits.
    if (!lineEmpty && x + spacing_ + w > width) {
      y += lineHeight + lineSpacing_;
      x = 0;
      lineHeight = 0;
      lineEmpty = true;
    }
    if (!lineEmpty) {
      x += spacing_;
    }
    int minH = 0;
    int natH = 0;
    child->get_preferred_height_for_width(w, minH, natH);
    if (origin != nullptr) {
      Gtk::Allocation place;
      // x counts from the leading edge, so right to left mirrors it: width 200, x 0 and w 50 place
      // the child at 150.
      place.set_x(origin->get_x() + (rtl ? width - x - w : x));
      place.set_y(origin->get_y() + y);
      place.set_width(w);
      place.set_height(natH);
      child->size_allocate(place);
    }
    x += w;
    lineHeight = std::max(lineHeight, natH);
    lineEmpty = false;
  }
  // y grows only when a further line starts, so the last line's height is added here and no line
  // spacing follows it.
  return lineEmpty && y == 0 ? 0 : y + lineHeight;
}

}  // namespace quvo::app
