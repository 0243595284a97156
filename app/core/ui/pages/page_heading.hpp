#pragma once
// A page's heading: title (headlineLarge, headlineMedium below 500 wide), a muted subtitle,
// and a trailing control beside the title block from 680 wide, else under it.

#include <string>

#include <gtkmm/label.h>

#include "app/core/ui/pages/width_adaptive.hpp"

namespace quvo::app {

class PageHeading : public WidthAdaptive {
 public:
  PageHeading(const std::string &title, const std::string &subtitle = {},
              Gtk::Widget *trailing = nullptr);

  [[nodiscard]] bool trailingBeside() const { return beside_; }
  // New texts in place (after a switch of language).
  void setTexts(const std::string &title, const std::string &subtitle);

 protected:
  void relayout(int width) override;

 private:
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 24};
  Gtk::Box texts_{Gtk::ORIENTATION_VERTICAL, 4};
  Gtk::Label *title_;
  Gtk::Label *subtitle_ = nullptr;
  Gtk::Widget *trailing_;
  bool beside_ = true;
};

}  // namespace quvo::app
