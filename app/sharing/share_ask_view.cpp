/*
 * Puts an incoming ask on screen: a modal with Decline and Allow whose result comes back as an
 * optional bool, and an inbox that opens this modal over a root widget. makeShareAskInbox builds a
 * ShownInbox, which starts its inbox at once and gives it askToShareDialog as the dialog callback.
 * A dialog ends through one shared step, reached from a button or from the ask's closing signal,
 * and the coroutine then resumes with the stored answer. Window focus goes the other way, through
 * a signal the inbox can listen to.
 */
#include "app/sharing/share_ask_view.hpp"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>
#include <sigc++/connection.h>

#include "app/core/l10n.hpp"
#include "app/core/workspace.hpp"
#include "app/core/ui/pages/common.hpp"
#include "app/sharing/sharing_messages.hpp"
#include "platform/ui/gtk/window_overlay.hpp"
#include "platform/ui/signal.hpp"

namespace quvo::app {
namespace {

using nlohmann::json;
using quvo::async::Completer;
using quvo::async::Task;

// A missing key or a value that is not a string gives an empty string, so an ask with "title" set
// to 5 shows a blank heading instead of throwing.
std::string textOf(const json &ask, const char *key) {
  auto it = ask.find(key);
  return it != ask.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The inbox with the window's focus as its foreground signal; both go with the handle.
class ShownInbox final : public ShareAskInboxHandle {
 public:
  ShownInbox(Gtk::Widget &root, Workspace &workspace, ShareAskInboxWiring wiring,
             SharingServices services) {
    // The focus hook is made only if the root already sits in a Gtk::Window when the handle is
    // built.
    if (auto *window = dynamic_cast<Gtk::Window *>(root.get_toplevel())) {
      focus_ = window->signal_focus_in_event().connect([this](GdkEventFocus *) {
        foreground_.emit();
        // False lets GTK go on handling the focus event; true would stop it here.
        return false;
      });
    }
    ShareAskInbox::Wiring inboxWiring;
    // The language is read again at each call, so a switch reaches the texts asked for afterwards.
    inboxWiring.words = [&workspace] { return ShareAskWords{l10nFor(workspace.arabic())}; };
    inboxWiring.askDialog = [&root](json ask, std::shared_ptr<AskClosing> closing) {
      return askToShareDialog(root, std::move(ask), std::move(closing));
    };
    inboxWiring.isBusy = std::move(wiring.isBusy);
    inboxWiring.notice = std::move(wiring.notice);
    inboxWiring.onSession = std::move(wiring.onSession);
    inboxWiring.foreground = [this](std::function<void()> listener) {
      return foreground_.addListener(std::move(listener));
    };
    inboxWiring.services = std::move(services);
    inbox_ = std::make_unique<ShareAskInbox>(workspace, std::move(inboxWiring));
    inbox_->start();
  }
  // The focus slot captures this, so it is cut first. The inbox then goes while foreground_, which
  // it was given to listen to, still exists.
  ~ShownInbox() override {
    focus_.disconnect();
    inbox_.reset();
  }
  void dispose() override { inbox_->dispose(); }

 private:
  quvo::ui::Signal<> foreground_;
  sigc::connection focus_;
  std::unique_ptr<ShareAskInbox> inbox_;
};

}  // namespace

Task<std::optional<bool>> askToShareDialog(Gtk::Widget &root, json ask,
                                           std::shared_ptr<AskClosing> closing) {
  ui::WindowOverlay *overlay = ui::WindowOverlay::find(root);
  // None is not the same as false here: no one declined, there was just nothing to show or nothing
  // left to answer.
  if (!overlay || !root.is_visible() || (closing && closing->done())) {
    co_return std::nullopt;
  }
  const AppLocalizations &l10n = l10nFor(isArabic(root));
  // Shared by this coroutine and the copies of finish in the slots, so whichever path ends the
  // dialog writes the value returned at the end.
  auto answer = std::make_shared<std::optional<bool>>();
  Completer<void> closed;

  auto *content = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 16));
  content->set_border_width(24);
  Gtk::Label *title = makeLabel(textOf(ask, "title"), TextRole::HeadlineSmall);
  title->set_xalign(0);
  title->set_line_wrap(true);
  title->get_accessible()->set_role(Atk::ROLE_HEADING);
  content->pack_start(*title, false, false);
  Gtk::Label *body = makeLabel(textOf(ask, "body"), TextRole::BodyMedium);
  body->set_xalign(0);
  body->set_line_wrap(true);
  body->set_max_width_chars(50);
  content->pack_start(*body, false, false);
  auto *actions = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  actions->set_halign(Gtk::ALIGN_END);
  auto *decline = Gtk::manage(new Gtk::Button(std::string(l10n(msg::kAskDecline))));
  decline->set_relief(Gtk::RELIEF_NONE);
  auto *allow = Gtk::manage(new Gtk::Button(std::string(l10n(msg::kAskAllow))));
  allow->get_style_context()->add_class("quvo-filled");
  actions->pack_start(*decline, false, false);
  actions->pack_start(*allow, false, false);
  content->pack_start(*actions, false, false);
  content->show_all();

  ui::ModalOptions options;
  options.dismissOnOutsideClick = false;
  options.escapeDismisses = false;
  options.maxWidth = 480;
  options.fillWindowWhenSmall = true;
  // Focus starts on Decline, so an Enter or Space typed as the dialog appears does not press
  // Allow.
  options.initialFocus = decline;
  ui::ModalLayer &layer = overlay->showModal(*content, std::move(options));
  // Takes effect once: the first caller stores its value, removes the layer and completes closed,
  // and a later call returns at the top. Allow followed by the ask being closed therefore stays
  // true. The value is stored before complete(), since that lets the coroutine go on to read it.
  auto finish = [overlay, &layer, closed, answer](std::optional<bool> value) mutable {
    if (closed.done()) {
      return;
    }
    *answer = value;
    overlay->closeModal(layer);
    closed.complete();
  };
  decline->signal_clicked().connect([finish]() mutable { finish(false); });
  allow->signal_clicked().connect([finish]() mutable { finish(true); });
  quvo::ui::Subscription closingWatch;
  if (closing) {
    closingWatch = closing->closed().addListener([finish]() mutable { finish(std::nullopt); });
  }
  // Nothing below runs before finish has been called, so the answer is settled by then.
  co_await closed;
  closingWatch.reset();
  co_return *answer;
}

std::unique_ptr<ShareAskInboxHandle> makeShareAskInbox(Gtk::Widget &root, Workspace &workspace,
                                                       ShareAskInboxWiring wiring,
                                                       SharingServices services) {
  return std::make_unique<ShownInbox>(root, workspace, std::move(wiring), std::move(services));
}

}  // namespace quvo::app
