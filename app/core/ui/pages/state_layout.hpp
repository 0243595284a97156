#pragma once
// The layout the empty, loading and error states share: a mark, the title, a muted detail and
// an action, centred and at most 440 wide; inside a pane when `inPane`.

#include <string>

#include <gtkmm/box.h>

#include "app/core/quvo_tone.hpp"
#include "platform/ui/gtk/constrained_bin.hpp"

namespace quvo::app {

class StateLayout : public Gtk::Box {
 public:
  // `mark` is placed first (a `makeStateMark` tile or a spinner box).
  StateLayout(Gtk::Widget &mark, const std::string &title, const std::string &detail,
              Gtk::Widget *action, bool inPane);

  // A 56 by 56 rounded tile in the tone's background with a 26 px icon in its foreground.
  static Gtk::Widget *makeStateMark(const std::string &iconName, QuvoTone tone);

  [[nodiscard]] Gtk::Label *titleLabel() { return title_; }

 private:
  ui::ConstrainedBin bounds_{440};
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Label *title_ = nullptr;
};

}  // namespace quvo::app
