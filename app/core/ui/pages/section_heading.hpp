#pragma once
// A section's heading: title (titleLarge), a muted subtitle, and a trailing control at the end
// of the row, centred without a subtitle and top-aligned with one.

#include <string>

#include <gtkmm/box.h>

namespace quvo::app {

class SectionHeading : public Gtk::Box {
 public:
  SectionHeading(const std::string &title, const std::string &subtitle = {},
                 Gtk::Widget *trailing = nullptr);
};

}  // namespace quvo::app
