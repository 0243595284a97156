/*
 * Fills a StateLayout with a running spinner and a text that follows the place's direction.
 * makeSpinner() is called while the base is being built, so it is static and touches no member.
 * The English text stands until the direction callback replaces it.
 */
#include "app/core/ui/pages/loading_state.hpp"

#include <gtkmm/label.h>

#include "app/core/l10n.hpp"
#include "app/core/ui/pages/common.hpp"
#include "app/core/ui/part_messages.hpp"

namespace quvo::app {

Gtk::Widget *LoadingState::makeSpinner() {
  auto *box = Gtk::make_managed<Gtk::Box>();
  box->set_size_request(56, 56);
  auto *spinner = Gtk::make_managed<Gtk::Spinner>();
  spinner->set_size_request(28, 28);
  spinner->set_halign(Gtk::ALIGN_CENTER);
  spinner->set_valign(Gtk::ALIGN_CENTER);
  spinner->start();
  box->pack_start(*spinner, Gtk::PACK_EXPAND_WIDGET);
  return box;
}

LoadingState::LoadingState(bool inPane)
    : StateLayout(*makeSpinner(), std::string(msg::kLoading.en), {}, nullptr, inPane) {
  get_accessible()->set_role(Atk::ROLE_NOTIFICATION);
  onDirection(*this, [this](bool arabic) {
    const std::string text(l10nFor(arabic).text(msg::kLoading));
    // Label and accessible name change together, so screen and screen reader agree.
    titleLabel()->set_text(text);
    get_accessible()->set_name(text);
  });
}

}  // namespace quvo::app
