/*
 * Draws a two-coloured mark in a space of 24 by 24 units, fitted to whatever size the widget is
 * given.
 */
#include "app/core/ui/pages/mark_image.hpp"

#include <algorithm>
#include <numbers>

namespace quvo::app {

MarkImage::MarkImage(int width, int height) {
  set_size_request(width, height);
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
  get_accessible()->set_role(Atk::ROLE_REDUNDANT_OBJECT);
}

bool MarkImage::on_draw(const Cairo::RefPtr<Cairo::Context> &cr) {
  const double w = get_allocated_width();
  const double h = get_allocated_height();
  const double s = std::min(w, h);
  // The smaller side sets the scale and the rest is split evenly. At 20 by 26, s is 20: the
  // drawing moves down by 3 and a unit becomes 20/24 pixel.
  cr->translate((w - s) / 2.0, (h - s) / 2.0);
  cr->scale(s / 24.0, s / 24.0);
  // A ring in the brand blue with a teal pointer leaving it at the lower right.
  cr->set_source_rgb(0x0B / 255.0, 0x62 / 255.0, 0xA8 / 255.0);
  cr->set_line_width(3.2);
  cr->arc(11, 11, 7.4, 0, 2 * std::numbers::pi);
  cr->stroke();
  cr->set_source_rgb(0x0F / 255.0, 0x76 / 255.0, 0x6E / 255.0);
  cr->move_to(13.5, 13.5);
  cr->line_to(22, 17.5);
  cr->line_to(18.2, 18.4);
  cr->line_to(17.4, 22.2);
  cr->close_path();
  cr->fill();
  return true;
}

}  // namespace quvo::app
