/*
 * Records each new width and runs relayout from one idle callback, which reads width_ when it
 * fires, so the latest width wins.
 */
#include "app/core/ui/pages/width_adaptive.hpp"

#include <glibmm/main.h>

namespace quvo::app {

WidthAdaptive::WidthAdaptive() : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {}

WidthAdaptive::~WidthAdaptive() {
  // The idle callback captures this and must not outlive it.
  pending_.disconnect();
}

void WidthAdaptive::layoutFor(int width) {
  width_ = width;
  relayout(width);
}

void WidthAdaptive::on_size_allocate(Gtk::Allocation &allocation) {
  Gtk::Box::on_size_allocate(allocation);
  const int width = allocation.get_width();
  if (width == width_) {
    return;
  }
  width_ = width;
  pending_.disconnect();
  pending_ = Glib::signal_idle().connect([this] {
    relayout(width_);
    return false;
  });
}

}  // namespace quvo::app
