/*
 * Puts a view over a copy model: a click spawns the model's copy task, the model notifies its
 * listener, and the listener redraws icon, text and accessible role from the model's state. The
 * language reaches the model through the direction hook.
 */
#include "app/core/ui/pages/copy_button.hpp"

#include <gtkmm/box.h>

#include "app/core/ui/pages/common.hpp"

namespace quvo::app {

CopyButton::CopyButton(const std::string &text, const std::string &label,
                       ui::TextClipboard &clipboard, async::Timers &timers)
    : model_(clipboard, timers, text, label) {
  get_style_context()->add_class("quvo-outlined");
  auto *box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  icon_.set_pixel_size(18);
  box->pack_start(icon_, Gtk::PACK_SHRINK);
  label_.set_use_markup(false);
  box->pack_start(label_, Gtk::PACK_SHRINK);
  add(*box);
  // Attached before the direction hook, whose immediate first call may already change the model's
  // text.
  subscription_ = model_.addListener([this] { onModelChanged(); });
  onDirection(*this, [this](bool arabic) { model_.setArabic(arabic); });
  signal_clicked().connect([this] { async::spawn(model_.copy()); });
  // Fills the icon and label even if no notification has come by now.
  onModelChanged();
  show_all();
}

void CopyButton::onModelChanged() {
  icon_.set_from_icon_name(model_.showsCheckIcon() ? "object-select-symbolic"
                                                   : "edit-copy-symbolic",
                           Gtk::ICON_SIZE_BUTTON);
  label_.set_text(model_.shownText());
  // While a result shows, screen readers announce it.
  get_accessible()->set_role(model_.liveRegion() ? Atk::ROLE_NOTIFICATION : Atk::ROLE_PUSH_BUTTON);
  get_accessible()->set_name(model_.shownText());
}

}  // namespace quvo::app
