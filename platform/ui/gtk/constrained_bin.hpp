#pragma once
// A one-child container that caps its child's width and height (GTK 3 has no max-width), for
// dialogs and page columns limited to a reading width.

#include <gtkmm/bin.h>

namespace quvo::ui {

class ConstrainedBin : public Gtk::Bin {
 public:
  ConstrainedBin() = default;
  explicit ConstrainedBin(int maxWidth, int maxHeight = -1);

  // -1 leaves that side unbounded.
  void setMaxSize(int maxWidth, int maxHeight);
  [[nodiscard]] int maxWidth() const { return maxWidth_; }
  [[nodiscard]] int maxHeight() const { return maxHeight_; }

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_width_vfunc(int &minimum, int &natural) const override;
  void get_preferred_height_vfunc(int &minimum, int &natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int &minimum, int &natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int &minimum, int &natural) const override;
  void on_size_allocate(Gtk::Allocation &allocation) override;

 private:
  int maxWidth_ = -1;
  int maxHeight_ = -1;
};

}  // namespace quvo::ui
