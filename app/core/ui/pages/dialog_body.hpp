#pragma once
// The content of an in-window dialog or tool panel: a column that asks to be as wide as the
// dialog may be (its natural width) and, for a panel of lists, as high, so its lines and rows
// use the room, while it can still shrink to a small window. Scrolling parts inside measure
// wrapped text by one line; asking for the room avoids needless scrolling.

#include <gtkmm/box.h>

namespace quvo::app {

class DialogBody : public Gtk::Box {
 public:
  struct Size {
    int naturalWidth = 0;
    // 0: as high as the content.
    int naturalHeight = 0;
    // The dialog padding of 24 (a panel's scrolling body pads itself).
    bool padded = true;
  };
  DialogBody(Size size, int spacing);

 protected:
  void get_preferred_width_vfunc(int &minimum, int &natural) const override;
  void get_preferred_height_vfunc(int &minimum, int &natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int &minimum, int &natural) const override;

 private:
  Size size_;
};

}  // namespace quvo::app
