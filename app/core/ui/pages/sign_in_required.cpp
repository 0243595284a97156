/*
 * Fills the shared state layout with a lock mark, two texts and a button, all picked by the
 * language flag when it is built. The widgets are managed, so the layout they are packed into owns
 * them.
 */
#include "app/core/ui/pages/sign_in_required.hpp"

#include <gtkmm/button.h>

#include "app/core/l10n.hpp"
#include "app/core/ui/part_messages.hpp"

namespace quvo::app {

namespace {

Gtk::Button *signInButton(bool arabic, std::function<void()> openSignIn) {
  auto *button = Gtk::make_managed<Gtk::Button>(std::string(l10nFor(arabic).text(msg::kSignIn)));
  button->get_style_context()->add_class("quvo-filled");
  // An empty function leaves the button visible but connected to nothing.
  if (openSignIn) {
    button->signal_clicked().connect(std::move(openSignIn));
  }
  return button;
}

}  // namespace

SignInRequired::SignInRequired(bool arabic, std::function<void()> openSignIn)
    : StateLayout(*makeStateMark("system-lock-screen-symbolic", QuvoTone::Info),
                  std::string(l10nFor(arabic).text(msg::kSignInToSeeThis)),
                  std::string(l10nFor(arabic).text(msg::kSignInToSeeThisDetail)),
                  signInButton(arabic, std::move(openSignIn)), true) {}

}  // namespace quvo::app
