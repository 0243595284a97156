#pragma once
// `WrapRow`: children side by side at their natural widths, wrapping onto the next line when
// the width runs out (GTK 3's flow box lines its children up in columns instead). Lines
// start at the leading edge, so they follow the reading direction.

#include <vector>

#include <gtkmm/container.h>

namespace quvo::app {

class WrapRow : public Gtk::Container {
 public:
  WrapRow(int spacing, int lineSpacing);
  ~WrapRow() override;

 protected:
  GType child_type_vfunc() const override;
  void forall_vfunc(gboolean includeInternals, GtkCallback callback, gpointer data) override;
  void on_add(Gtk::Widget *child) override;
  void on_remove(Gtk::Widget *child) override;
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_width_vfunc(int &minimum, int &natural) const override;
  void get_preferred_height_vfunc(int &minimum, int &natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int &minimum,
                                            int &natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int &minimum,
                                            int &natural) const override;
  void on_size_allocate(Gtk::Allocation &allocation) override;

 private:
  // Places the children in lines for `width`; allocates them when `origin` is given. Returns
  // the height the lines take.
  int arrange(int width, const Gtk::Allocation *origin);

  std::vector<Gtk::Widget *> children_;
  int spacing_;
  int lineSpacing_;
};

}  // namespace quvo::app
