#pragma once
// One row of a list: leading part, title and subtitle, content below, status and trailing
// control. Below its breakpoint the row folds: the status (and the trailing control unless it
// is kept inline) moves to a line under the main row. With a tap action the whole row is a
// button.

#include <functional>
#include <string>

#include <gtkmm/eventbox.h>

#include "app/core/ui/list_row_layout.hpp"
#include "app/core/ui/pages/width_adaptive.hpp"

namespace quvo::app {

class ListRow : public WidthAdaptive {
 public:
  struct Parts {
    Gtk::Widget *leading = nullptr;
    std::string title;
    std::string subtitle;
    Gtk::Widget *subtitleContent = nullptr;
    Gtk::Widget *below = nullptr;
    Gtk::Widget *status = nullptr;
    Gtk::Widget *trailing = nullptr;
    int breakpoint = 560;
    bool keepTrailing = false;
    std::function<void()> onTap;
  };

  explicit ListRow(Parts parts);
  ~ListRow() override;

  [[nodiscard]] const ListRowLayout &layout() const { return layout_; }

 protected:
  void relayout(int width) override;

 private:
  void place(Gtk::Widget *widget, Gtk::Box &box, bool atEnd, int spacing);

  Parts parts_;
  ListRowLayout layout_;
  Gtk::EventBox tapArea_;
  Gtk::Box content_{Gtk::ORIENTATION_VERTICAL, 4};
  Gtk::Box main_{Gtk::ORIENTATION_HORIZONTAL, 0};
  Gtk::Box texts_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box inlineEnd_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Box folded_{Gtk::ORIENTATION_HORIZONTAL, 8};
  bool laidOut_ = false;
};

}  // namespace quvo::app
