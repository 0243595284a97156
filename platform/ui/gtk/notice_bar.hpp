#pragma once
// The transient notice of a window (a "snack bar"): one line of text near the bottom edge
// that goes away by itself. A new notice replaces the one shown. Screen readers announce it.

#include <string>

#include <glibmm/main.h>
#include <gtkmm/label.h>
#include <gtkmm/revealer.h>

namespace quvo::ui {

class NoticeBar : public Gtk::Revealer {
 public:
  static constexpr unsigned kShownMs = 4000;

  NoticeBar();
  ~NoticeBar() override;

  // The text is shown as plain text, never as markup.
  void display(const std::string &text);
  void hideNow();
  [[nodiscard]] std::string text() const { return label_.get_text(); }
  [[nodiscard]] bool shown() const { return get_reveal_child(); }

 private:
  Gtk::Label label_;
  sigc::connection hideTimer_;
};

}  // namespace quvo::ui
