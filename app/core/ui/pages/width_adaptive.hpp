#pragma once
// A vertical box that rearranges its children when the width it is given crosses a rule.
// Subclasses say how in `relayout`; the change runs after the current layout pass, so GTK
// never sees children move while it is placing them.

#include <gtkmm/box.h>

namespace quvo::app {

class WidthAdaptive : public Gtk::Box {
 public:
  WidthAdaptive();
  ~WidthAdaptive() override;

  // The width last given to the box (0 before its first layout).
  [[nodiscard]] int availableWidth() const { return width_; }
  // Arranges the children for a width now (tests and first builds call it directly).
  void layoutFor(int width);

 protected:
  // Arrange the children for `width`; called only when the arrangement may differ.
  virtual void relayout(int width) = 0;
  void on_size_allocate(Gtk::Allocation &allocation) override;

 private:
  int width_ = 0;
  sigc::connection pending_;
};

}  // namespace quvo::app
