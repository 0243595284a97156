/*
 * Assembles a failure view from the shared state layout and a retry button. The retry label and
 * the default title are filled by direction callbacks, so a language switch changes them in place.
 */
#include "app/core/ui/pages/error_state.hpp"

#include <gtkmm/box.h>
#include <gtkmm/image.h>

#include "app/core/l10n.hpp"
#include "app/core/ui/pages/common.hpp"
#include "app/core/ui/part_messages.hpp"

namespace quvo::app {

// Static because it runs while the base class's arguments are evaluated, before the object's own
// construction.
Gtk::Button *ErrorState::makeRetry(std::function<void()> onRetry) {
  auto *button = Gtk::make_managed<Gtk::Button>();
  button->get_style_context()->add_class("quvo-outlined");
  auto *box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  auto *icon = Gtk::make_managed<Gtk::Image>();
  icon->set_from_icon_name("view-refresh-symbolic", Gtk::ICON_SIZE_BUTTON);
  auto *label = Gtk::make_managed<Gtk::Label>();
  box->pack_start(*icon, Gtk::PACK_SHRINK);
  box->pack_start(*label, Gtk::PACK_SHRINK);
  button->add(*box);
  onDirection(*button, [label](bool arabic) {
    label->set_text(std::string(l10nFor(arabic).text(msg::kTryAgain)));
  });
  // An empty std::function is not connected, since calling one throws.
  if (onRetry) {
    button->signal_clicked().connect(std::move(onRetry));
  }
  return button;
}

ErrorState::ErrorState(const std::string &message, const std::string &title,
                       std::function<void()> onRetry, bool inPane)
    : StateLayout(*makeStateMark("network-offline-symbolic", QuvoTone::Danger),
                  title.empty() ? std::string(msg::kCouldNotLoad.en) : title, message,
                  makeRetry(std::move(onRetry)), inPane) {
  get_accessible()->set_role(Atk::ROLE_ALERT);
  // A title from the caller stays as given; only the default follows the language. The English
  // text passed to the base is replaced at once by the callback's first call.
  if (title.empty()) {
    onDirection(*this, [this](bool arabic) {
      titleLabel()->set_text(std::string(l10nFor(arabic).text(msg::kCouldNotLoad)));
    });
  }
}

}  // namespace quvo::app
