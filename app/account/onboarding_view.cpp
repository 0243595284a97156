/*
 * Builds the onboarding form from its view model and builds it anew on every model notification.
 * The three entries are members that are taken out of the old tree and placed in the new one, so
 * their text, handlers and focus carry over. Edits go straight to the model, and the buttons start
 * its coroutines without waiting for them.
 */
#include "app/account/onboarding_view.hpp"

#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include "app/account/account_messages.hpp"
#include "app/account/account_widgets.hpp"
#include "app/core/workspace.hpp"
#include "app/core/ui/pages/brand.hpp"
#include "app/core/ui/pages/common.hpp"
#include "app/core/ui/pages/inline_notice.hpp"
#include "app/core/ui/pages/language_button.hpp"
#include "app/core/ui/pages/pane.hpp"

namespace quvo::app {
namespace {

using namespace account_widgets;

}  // namespace

OnboardingView::OnboardingView(Workspace &workspace)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), model_(std::make_unique<OnboardingViewModel>(workspace)) {
  get_style_context()->add_class("quvo-page");
  // The limit is set before the first text, so it applies to the model's starting values as well.
  for (Gtk::Entry *entry : {&name_, &team_, &device_}) {
    entry->set_max_length(OnboardingViewModel::kMaxLength);
  }
  name_.set_text(model_->name());
  team_.set_text(model_->team());
  device_.set_text(model_->device());
  // Connected after the entries were filled, so the starting values are not reported back to the
  // model as edits.
  name_.signal_changed().connect([this] { model_->setName(name_.get_text()); });
  team_.signal_changed().connect([this] { model_->setTeam(team_.get_text()); });
  device_.signal_changed().connect([this] { model_->setDevice(device_.get_text()); });
  // Enter moves on from the first fields and sends the form from the device's name.
  name_.signal_activate().connect([this] { name_.get_toplevel()->child_focus(Gtk::DIR_TAB_FORWARD); });
  // Asking the toplevel to move on follows the normal tab order, so a field left out of the form
  // is skipped without a special case.
  team_.signal_activate().connect([this] { team_.get_toplevel()->child_focus(Gtk::DIR_TAB_FORWARD); });
  device_.signal_activate().connect([this] { quvo::async::spawn(model_->finish()); });
  subscription_ = model_->addListener([this] { rebuild(); });
  rebuild();
}

// The listener goes first so that no rebuild starts during teardown. The entries then leave the
// content before it is destroyed, and the model goes last because the content's handlers use it.
OnboardingView::~OnboardingView() {
  subscription_.reset();
  detachFields();
  if (content_) remove(*content_);
  content_.reset();
  model_.reset();
}

// A field without a parent is passed over, which covers the first build and fields the form did
// not show.
void OnboardingView::detachFields() {
  for (Gtk::Entry *entry : {&name_, &team_, &device_}) {
    if (entry->get_parent()) entry->get_parent()->remove(*entry);
  }
}

void OnboardingView::rebuild() {
  OnboardingViewModel &m = *model_;
  const AppLocalizations &t = m.l10n();
  const bool arabic = m.workspace().arabic();
  set_direction(arabic ? Gtk::TEXT_DIR_RTL : Gtk::TEXT_DIR_LTR);
  // Remembered before detaching, since an entry loses focus when it leaves its parent.
  Gtk::Widget *focused = nullptr;
  for (Gtk::Entry *entry : {&name_, &team_, &device_}) {
    if (entry->has_focus()) focused = entry;
  }
  detachFields();
  if (content_) remove(*content_);
  // The button belongs to the content just removed, so the pointer must not outlast it.
  start_ = nullptr;

  auto *column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 16));
  column->set_border_width(24);
  column->set_size_request(460, -1);
  column->set_halign(Gtk::ALIGN_CENTER);
  auto *top = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  top->pack_start(*Gtk::manage(new Brand()), false, false);
  auto *language = Gtk::manage(new LanguageButton(arabic, [this] { quvo::async::spawn(model_->switchLanguage()); }));
  language->set_sensitive(!m.busy());
  top->pack_end(*language, false, false);
  column->pack_start(*top, false, false);

  auto *form = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
  Gtk::Label *heading = makeLabel(std::string(t(msg::kOnboardAlmostReady)), TextRole::HeadlineSmall);
  heading->set_xalign(0);
  heading->get_accessible()->set_role(Atk::ROLE_HEADING);
  form->pack_start(*heading, false, false);
  form->pack_start(*wrapped(std::string(t(msg::kOnboardCheck)), true), false, false);
  // All three are updated, shown or not, so a field that reappears later has the right state.
  for (Gtk::Entry *entry : {&name_, &team_, &device_}) {
    entry->set_sensitive(!m.busy());
  }
  form->pack_start(*field(std::string(t(msg::kOnboardYourName)), name_, m.nameError()), false, false);
  // A field that is not shown simply stays without a parent and keeps its text for a later
  // rebuild.
  if (m.teamShown()) {
    form->pack_start(*field(std::string(t(msg::kOnboardTeam)), team_, m.teamError()), false, false);
  }
  if (m.deviceShown()) {
    form->pack_start(*field(std::string(t(msg::kOnboardDevice)), device_, m.deviceError()), false, false);
  }
  // Problems with a single field appear beside that field; this notice is for the form as a whole.
  if (m.error()) {
    form->pack_start(*Gtk::manage(new InlineNotice(*m.error(), true)), false, false);
  }
  start_ = filledButton(m.startLabel());
  start_->set_sensitive(!m.busy());
  start_->signal_clicked().connect([this] { quvo::async::spawn(model_->finish()); });
  form->pack_start(*start_, false, false);
  Gtk::Button *signOut = textButton(std::string(t(msg::kOnboardSignOut)));
  signOut->set_sensitive(!m.busy());
  signOut->signal_clicked().connect([this] { quvo::async::spawn(model_->signOut()); });
  form->pack_start(*signOut, false, false);
  column->pack_start(*Gtk::manage(new Pane(*form, 24)), false, false);

  // Not managed, unlike the widgets inside it: content_ owns the scroller, and deleting it takes
  // the column along.
  auto *scroller = new Gtk::ScrolledWindow();
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller->add(*column);
  content_.reset(scroller);
  pack_start(*content_, true, true);
  content_->show_all();
  // The field may have been left out of the new form, in which case it has no parent and cannot
  // take focus. This comes after show_all() because focus needs a visible widget.
  if (focused && focused->get_parent()) focused->grab_focus();
}

}  // namespace quvo::app
