/*
 * Draws a QR code centred in its widget. Each new text replaces the encoded grid and asks for a
 * redraw; text that cannot be encoded leaves the widget blank and not valid.
 */
#include "platform/ui/gtk/qr_image.hpp"

#include <algorithm>
#include <stdexcept>

namespace quvo::ui {

QrImage::QrImage(const std::string &data, int size) : size_(size) {
  set_size_request(size, size);
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
  setData(data);
}

void QrImage::setData(const std::string &data) {
  try {
    code_.emplace(data);
  } catch (const std::runtime_error &error) {
    g_warning("QR code not drawn: %s", error.what());
    code_.reset();
  }
  queue_draw();
}

bool QrImage::on_draw(const Cairo::RefPtr<Cairo::Context> &cr) {
  if (!code_) {
    return false;
  }
  // The shorter side sets the square: 300 by 200 gives a side of 200 starting at x = 50.
  const double side = std::min(get_allocated_width(), get_allocated_height());
  code_->paint(cr, (get_allocated_width() - side) / 2.0, (get_allocated_height() - side) / 2.0,
               side);
  return true;
}

}  // namespace quvo::ui
