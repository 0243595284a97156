#pragma once
// An outlined button with a copy icon and a label; pressing puts the text on the clipboard and
// shows the result for 3 s (see `CopyButtonModel`).

#include <string>

#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>

#include "app/core/ui/copy_button_model.hpp"
#include "platform/ui/subscription.hpp"

namespace quvo::app {

class CopyButton : public Gtk::Button {
 public:
  CopyButton(const std::string &text, const std::string &label, ui::TextClipboard &clipboard,
             async::Timers &timers);

  [[nodiscard]] CopyButtonModel &model() { return model_; }

 private:
  void onModelChanged();

  CopyButtonModel model_;
  Gtk::Image icon_;
  Gtk::Label label_;
  ui::Subscription subscription_;
};

}  // namespace quvo::app
