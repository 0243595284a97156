/*
 * Builds the whole card in one pass, top to bottom, and returns it inside a pane. The texts, the
 * link and the code are read from the view state once, while building, and nothing here updates
 * them afterwards, so a changed code or expiry needs a new card. The state is used again only when
 * a copy button is clicked.
 */
#include "app/session_screen/qr_connect_view.hpp"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/spinner.h>

#include "app/core/l10n.hpp"
#include "app/core/ui/format_code.hpp"
#include "app/core/ui/pages/common.hpp"
#include "app/core/ui/pages/pane.hpp"
#include "app/core/ui/pages/support_qr_code.hpp"
#include "app/session_screen/screen_messages.hpp"
#include "app/session_screen/session_safety_view.hpp"
#include "app/session_screen/session_view_model.hpp"

namespace quvo::app {

Gtk::Widget *supportCodeCard(SessionViewState &state) {
  const AppLocalizations &l10n = state.l10n();
  auto *box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 14));
  box->pack_start(*makeLabel(std::string(l10n(msg::kShareThisCode)), TextRole::HeadlineSmall),
                  false, false);
  Gtk::Label *line = makeLabel(std::string(l10n(msg::kShareThisCodeLine)), TextRole::BodyMedium);
  line->set_line_wrap(true);
  // Justification matters only once the text wraps: it centres the lines against each other, not
  // the label in the box.
  line->set_justify(Gtk::JUSTIFY_CENTER);
  box->pack_start(*line, false, false);
  auto *qr = Gtk::manage(
      new SupportQrCode(state.supportLinkText(), std::string(l10n(msg::kQrToConnect)), 188));
  qr->set_halign(Gtk::ALIGN_CENTER);
  box->pack_start(*qr, false, false);
  // A session without a code still gets a card, with an empty string passed on for formatting.
  const std::string code = state.session().sessionCode().value_or("");
  box->pack_start(*codeDisplay(std::string(l10n(msg::kSupportCode)), formatCode(code), false),
                  false, false);
  Gtk::Label *expiry = makeLabel(state.expiry(), TextRole::BodySmall);
  expiry->get_style_context()->add_class("quvo-muted");
  box->pack_start(*expiry, false, false);
  auto *buttons = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  buttons->set_halign(Gtk::ALIGN_CENTER);
  auto *copyCode = Gtk::manage(new Gtk::Button(std::string(l10n(msg::kCopyCode))));
  auto *copyLink = Gtk::manage(new Gtk::Button(std::string(l10n(msg::kCopyLink))));
  copyCode->get_style_context()->add_class("quvo-filled");
  copyLink->get_style_context()->add_class("quvo-outlined");
  // Both handlers hold the state by reference, so it must outlive the buttons. Each click starts
  // its copy as a separate task, and the handler does not wait for the result.
  copyCode->signal_clicked().connect([&state] { quvo::async::spawn(state.copyCode()); });
  copyLink->signal_clicked().connect([&state] { quvo::async::spawn(state.copyLink()); });
  buttons->pack_start(*copyCode, false, false);
  buttons->pack_start(*copyLink, false, false);
  box->pack_start(*buttons, false, false);
  auto *waiting = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  waiting->set_halign(Gtk::ALIGN_CENTER);
  auto *spinner = Gtk::manage(new Gtk::Spinner());
  // A GTK spinner stays still until it is started.
  spinner->start();
  waiting->pack_start(*spinner, false, false);
  waiting->pack_start(*makeLabel(std::string(l10n(msg::kWaitingToEnter)), TextRole::BodyMedium),
                      false, false);
  box->pack_start(*waiting, false, false);
  // The pane is managed, so the container the caller adds it to takes over its lifetime.
  return Gtk::manage(new Pane(*box, 24));
}

}  // namespace quvo::app
