/*
 * Slides a short text up at the bottom centre of its parent and hides it after a delay. One timer
 * connection serves all notices: showing restarts it, while hiding early cancels it.
 */
#include "platform/ui/gtk/notice_bar.hpp"

namespace quvo::ui {

NoticeBar::NoticeBar() {
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_END);
  set_transition_type(Gtk::REVEALER_TRANSITION_TYPE_SLIDE_UP);
  set_transition_duration(150);
  property_margin() = 16;
  label_.get_style_context()->add_class("quvo-notice");
  label_.set_line_wrap(true);
  label_.set_max_width_chars(60);
  label_.set_xalign(0.0F);
  label_.set_use_markup(false);
  label_.get_accessible()->set_role(Atk::ROLE_ALERT);
  add(label_);
  label_.show();
  set_no_show_all(false);
}

// The timer's callback holds a plain `this`, so it must not outlive the bar.
NoticeBar::~NoticeBar() {
  hideTimer_.disconnect();
}

void NoticeBar::display(const std::string &text) {
  label_.set_text(text);
  Gtk::Revealer::show();
  set_reveal_child(true);
  // Without this, a notice replacing another after 3 seconds would vanish 1 second later.
  hideTimer_.disconnect();
  hideTimer_ = Glib::signal_timeout().connect(
      [this] {
        set_reveal_child(false);
        return false;
      },
      kShownMs);
}

void NoticeBar::hideNow() {
  hideTimer_.disconnect();
  set_reveal_child(false);
}

}  // namespace quvo::ui
