#pragma once
// The product mark, drawn: a rounded speech shape with a cursor, scaled to its size. It is
// decoration; whatever shows it names the product for assistive technology.

#include <gtkmm/drawingarea.h>

namespace quvo::app {

class MarkImage : public Gtk::DrawingArea {
 public:
  MarkImage(int width, int height);

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context> &cr) override;
};

}  // namespace quvo::app
