#pragma once
// A 28 px spinner in a 56 by 56 box and "Loading…" in the place's language; announced.

#include <gtkmm/spinner.h>

#include "app/core/ui/pages/state_layout.hpp"

namespace quvo::app {

class LoadingState : public StateLayout {
 public:
  explicit LoadingState(bool inPane = false);

 private:
  static Gtk::Widget *makeSpinner();
};

}  // namespace quvo::app
