#pragma once
// A 44 by 44 rounded tile in the primary container colour with a 20 px icon in primary.

#include <string>

#include <gtkmm/box.h>

namespace quvo::app {

class IconTile : public Gtk::Box {
 public:
  explicit IconTile(const std::string &iconName);
};

}  // namespace quvo::app
