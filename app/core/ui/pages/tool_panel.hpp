#pragma once
// The frame of every tool dialog: a header with the title and a close button, a line, the
// body filling the rest, and when there are actions another line and the actions at the end.
// `open` shows it in the window: full window when the window is small (see `fillsScreen`),
// else a card limited to the given size.

#include <functional>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/button.h>

#include "platform/ui/gtk/modal_layer.hpp"

namespace quvo::app {

class ToolPanel : public Gtk::Box {
 public:
  struct Options {
    int maxWidth = 680;
    int maxHeight = 640;
    // Whether the close button (and Escape) may close the dialog.
    bool closable = true;
    // Called once when the dialog closes by the close button, Escape or `close`.
    std::function<void()> onClosed;
    // Takes the keyboard focus when the panel opens (else the first control that can).
    Gtk::Widget *initialFocus = nullptr;
  };

  // `body` and `actions` are handed to the panel.
  ToolPanel(const std::string &title, Gtk::Widget &body, const std::vector<Gtk::Widget *> &actions,
            Options options);

  // Opens the panel over the window that holds `place`; nullptr when it sits in none. The
  // panel lives until it closes.
  static ToolPanel *open(Gtk::Widget &place, const std::string &title, Gtk::Widget &body,
                         const std::vector<Gtk::Widget *> &actions, Options options);

  void close();
  [[nodiscard]] Gtk::Button &closeButton() { return close_; }

 private:
  Options options_;
  Gtk::Button close_;
  ui::ModalLayer *layer_ = nullptr;
};

}  // namespace quvo::app
