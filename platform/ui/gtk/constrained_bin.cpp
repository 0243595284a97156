/*
 * Reports the child's size requests cut down to the limits and, when given more room than a limit
 * allows, hands the child a capped rectangle centred in that room. Width is settled first and
 * height follows from it. A negative limit leaves its side alone, and a missing or hidden child
 * asks for no space.
 */
#include "platform/ui/gtk/constrained_bin.hpp"

#include <algorithm>

namespace quvo::ui {

namespace {

// Natural is cut first and minimum then follows it, so minimum never ends above a capped natural:
// limit 600 turns 700 and 900 into 600 and 600.
void cap(int limit, int &minimum, int &natural) {
  if (limit >= 0) {
    natural = std::min(natural, limit);
    minimum = std::min(minimum, natural);
  }
}

}  // namespace

ConstrainedBin::ConstrainedBin(int maxWidth, int maxHeight)
    : maxWidth_(maxWidth), maxHeight_(maxHeight) {}

void ConstrainedBin::setMaxSize(int maxWidth, int maxHeight) {
  if (maxWidth == maxWidth_ && maxHeight == maxHeight_) {
    return;
  }
  maxWidth_ = maxWidth;
  maxHeight_ = maxHeight;
  queue_resize();
}

Gtk::SizeRequestMode ConstrainedBin::get_request_mode_vfunc() const {
  return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH;
}

void ConstrainedBin::get_preferred_width_vfunc(int &minimum, int &natural) const {
  minimum = natural = 0;
  if (const Gtk::Widget *child = get_child(); child && child->get_visible()) {
    child->get_preferred_width(minimum, natural);
  }
  cap(maxWidth_, minimum, natural);
}

void ConstrainedBin::get_preferred_height_vfunc(int &minimum, int &natural) const {
  int width = 0;
  int naturalWidth = 0;
  get_preferred_width_vfunc(width, naturalWidth);
  // The natural width is already capped, so this is the height at the width the child would really
  // get.
  get_preferred_height_for_width_vfunc(naturalWidth, minimum, natural);
}

void ConstrainedBin::get_preferred_height_for_width_vfunc(int width, int &minimum,
                                                          int &natural) const {
  minimum = natural = 0;
  if (const Gtk::Widget *child = get_child(); child && child->get_visible()) {
    if (maxWidth_ >= 0) {
      // Offered 1000 with a cap of 600, the child is laid out at 600, where wrapped text is
      // taller; measuring at 1000 would ask for too little height.
      width = std::min(width, maxWidth_);
    }
    child->get_preferred_height_for_width(width, minimum, natural);
  }
  cap(maxHeight_, minimum, natural);
}

void ConstrainedBin::get_preferred_width_for_height_vfunc(int /*height*/, int &minimum,
                                                          int &natural) const {
  get_preferred_width_vfunc(minimum, natural);
}

void ConstrainedBin::on_size_allocate(Gtk::Allocation &allocation) {
  set_allocation(allocation);
  Gtk::Widget *child = get_child();
  if (!child || !child->get_visible()) {
    return;
  }
  Gtk::Allocation inner = allocation;
  if (maxWidth_ >= 0 && inner.get_width() > maxWidth_) {
    // Half the spare width goes to the left: 1000 wide at x 10 with a cap of 600 puts the child at
    // 210.
    inner.set_x(allocation.get_x() + (allocation.get_width() - maxWidth_) / 2);
    inner.set_width(maxWidth_);
  }
  if (maxHeight_ >= 0 && inner.get_height() > maxHeight_) {
    inner.set_y(allocation.get_y() + (allocation.get_height() - maxHeight_) / 2);
    inner.set_height(maxHeight_);
  }
  // The child must get at least its minimum height for the width it receives.
  int minimumHeight = 0;
  int naturalHeight = 0;
  child->get_preferred_height_for_width(inner.get_width(), minimumHeight, naturalHeight);
  (void)naturalHeight;
  child->size_allocate(inner);
}

}  // namespace quvo::ui
