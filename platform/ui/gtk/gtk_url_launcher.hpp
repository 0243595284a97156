#pragma once
// Opens addresses with the desktop's default handler, parented to the given window so the
// desktop can place whatever it opens.

#include <gtkmm/window.h>

#include "platform/ui/url_launcher.hpp"

namespace quvo::ui {

class GtkUrlLauncher final : public UrlLauncher {
 public:
  // Without a window the handler opens unparented.
  explicit GtkUrlLauncher(Gtk::Window *parent = nullptr) : parent_(parent) {}

  async::Task<bool> launch(std::string url) override;

 private:
  Gtk::Window *parent_;
};

}  // namespace quvo::ui
