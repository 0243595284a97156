/*
 * Builds the Home page's widgets once and keeps them in step with the page model and its forms.
 * The constructor assembles two cards, a list area and a collapsible connection form, subscribes
 * update() to the model and to the forms, then runs it once by hand. Typing travels from an entry
 * through bindFilter() into HomeForms, and update() carries form values back; writing_ is raised
 * meanwhile so that the widgets' signals are not taken for user input. Fixed texts are registered
 * in relabel_ and set again when the language changes, while the list area is thrown away and
 * rebuilt on each update.
 */
#include "app/shell/pages/home_page_view.hpp"

#include <glibmm/main.h>
#include <gtkmm/adjustment.h>
#include <gtkmm/image.h>
#include <gtkmm/separator.h>
#include <gtkmm/window.h>

#include "app/core/l10n.hpp"
#include "app/core/ui/pages/common.hpp"
#include "app/core/ui/pages/icon_tile.hpp"
#include "app/core/ui/pages/list_row.hpp"
#include "app/core/ui/pages/page_body.hpp"
#include "app/core/ui/pages/page_heading.hpp"
#include "app/core/ui/pages/pane.hpp"
#include "app/core/ui/pages/row_group.hpp"
#include "app/core/ui/pages/section_heading.hpp"
#include "app/core/ui/pages/status_pill.hpp"
#include "app/shell/pages/device_thumbnail_tile_view.hpp"
#include "app/shell/shell_messages.hpp"
#include "platform/ui/gtk/destroy_children.hpp"
#include "platform/ui/gtk/window_overlay.hpp"

namespace quvo::app {
namespace {

// The result is a copy in the language of the moment and does not follow a later change. A text
// that stays on the page therefore also needs an entry in relabel_, unless update() sets it
// anyway.
std::string text(const HomePageModel &model, const Message &message) {
  return std::string(model.l10n()(message));
}

// With no_show_all set, the page's show_all() passes the label by, so an empty error line does not
// appear; showErrors() decides when it is visible.
Gtk::Label *errorLabel(Gtk::Label &label) {
  label.get_style_context()->add_class("quvo-shell-field-error");
  label.set_xalign(0);
  label.set_no_show_all(true);
  return &label;
}

// A caption over its field; the caption names the entry for assistive technology.
Gtk::Box *field(Gtk::Label *caption, Gtk::Entry &entry, Gtk::Label *below = nullptr, Gtk::Widget *row = nullptr) {
  auto *box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
  caption->set_xalign(0);
  caption->set_mnemonic_widget(entry);
  box->pack_start(*caption, false, false);
  // A given `row` takes the entry's place in the layout and must already contain it, as the
  // passcode row does with its reveal button. The caption's mnemonic still points at the entry
  // itself.
  box->pack_start(row ? *row : entry, false, false);
  if (below) {
    box->pack_start(*below, false, false);
  }
  return box;
}

// Used for the code and passcode entries, which keep this direction whatever the direction of the
// page around them; the name entries are left to follow the page.
void ltrEntry(Gtk::Entry &entry) { entry.set_direction(Gtk::TEXT_DIR_LTR); }

}  // namespace

HomePage::HomePage(std::unique_ptr<HomePageModel> model) : model_(std::move(model)) {
  set_orientation(Gtk::ORIENTATION_VERTICAL);
  HomePageModel &m = *model_;
  body_ = Gtk::manage(new PageBody(HomePageModel::kMaxWidth));
  body_->set_vexpand(true);
  pack_start(*body_, true, true);

  // Recorded before the first update(), which then sees no change of language and skips the
  // relabel pass over texts that have just been set.
  arabic_ = m.arabic();
  auto *heading =
      Gtk::manage(new PageHeading(text(m, msg::kHowCanWeHelp), text(m, msg::kHowCanWeHelpLine)));
  // The raw pointer stays valid because the heading remains in the page for the page's whole life.
  // The same holds for each widget captured in relabel_.
  relabel_.push_back([this, heading] {
    heading->setTexts(text(*model_, msg::kHowCanWeHelp), text(*model_, msg::kHowCanWeHelpLine));
  });
  body_->append(*heading);
  cards_.set_homogeneous(true);
  cards_.pack_start(buildHelpCard(), true, true);
  cards_.pack_start(buildGiveCard(), true, true);
  body_->append(cards_);
  body_->append(lists_);
  body_->append(buildOtherWays());
  body_->column().set_spacing(24);

  // The help card is on screen as long as the page exists, so its flag is set once here. The flag
  // of the connection form follows the expander instead.
  m.forms().helpFormShown = true;
  // Subscribed only after the widgets are built, since update() writes to nearly all of them. The
  // forms notify separately from the model, so both need a listener.
  modelSubscription_ = m.addListener([this] { update(); });
  formsSubscription_ = m.forms().addListener([this] { update(); });
  scrollSubscription_ = m.scrollToOtherWays().addListener([this] {
    // After the section has been laid out open, bring it into view.
    Glib::signal_idle().connect_once(sigc::track_obj(
        [this] {
          // This runs in an idle turn, and track_obj drops the pending call if the page is
          // destroyed first, so `this` is still valid here.
          Gtk::Allocation a = otherWays_.get_allocation();
          auto adj = body_->get_vadjustment();
          // The target is capped at the last position that can be scrolled to. With an upper bound
          // of 1500, a page size of 600 and the section at 1100, the value becomes 900.
          adj->set_value(std::min<double>(a.get_y(), adj->get_upper() - adj->get_page_size()));
        },
        *this));
  });
  // Nothing has notified yet, so this call fills the entries and lists and gives giveHelp_ and
  // invite_ their first labels.
  update();
  show_all();
  showErrors();
}

// The model is still alive while this body runs. Afterwards members go in reverse order of
// declaration, so the subscriptions are released before the model they listen to.
HomePage::~HomePage() {
  model_->forms().helpFormShown = false;
  model_->forms().connectFormShown = false;
}

// The handler keeps a reference to the message and a raw pointer to the label. Pass only messages
// that outlive the page, such as the msg constants, and use it only for labels that are never
// rebuilt; a destroyed label would leave a dangling pointer in relabel_.
Gtk::Label *HomePage::localLabel(const Message &message, TextRole role) {
  Gtk::Label *label = makeLabel(text(*model_, message), role);
  relabel_.push_back([this, label, &message] { label->set_text(text(*model_, message)); });
  return label;
}

// Ties an entry to one HomeForms string, picked by a pointer to member. The entry is filled before
// the handler is connected, so loading a stored value does not count as typing. The handler keeps
// a reference to the entry, which must therefore live as long as the page's own members do. A null
// filter keeps the text as typed.
void HomePage::bindFilter(Gtk::Entry &entry, std::string HomeForms::*field,
                          std::string (*filter)(std::string_view)) {
  entry.set_text(model_->forms().*field);
  entry.signal_changed().connect([this, &entry, field, filter] {
    // Both update() and the correction below call set_text(), which emits this signal again.
    // Without the check a value being copied out of the form would be filtered and written back
    // into it.
    if (writing_) {
      return;
    }
    std::string typed = entry.get_text();
    std::string kept = filter ? filter(typed) : typed;
    model_->forms().*field = kept;
    // The entry is rewritten only when the filter changed something, so ordinary typing leaves the
    // cursor alone. After a correction the cursor goes to the end, which is what position -1
    // means.
    if (kept != typed) {
      writing_ = true;
      entry.set_text(kept);
      entry.set_position(-1);
      writing_ = false;
    }
  });
}

namespace {
std::string codeFilter(std::string_view t) { return filterCode(t); }
std::string passcodeFilter(std::string_view t) { return filterPasscode(t); }
// The limit here is in bytes, while the entry's own limit is in characters. UTF-8 takes at most
// four bytes for a character, so a name the entry accepts is not cut: 10 characters need 40 bytes
// at most.
std::string nameFilter(std::string_view t) {
  std::string s(t);
  return s.size() > HomeForms::kNameMaxLength * 4 ? s.substr(0, HomeForms::kNameMaxLength * 4) : s;
}
}  // namespace

// Call this once, as with the other two build methods: it places member widgets in a new parent
// and adds to relabel_. The boxes and the pane are managed, so their containers own them; the
// entries and the button are members because update() writes to them later.
Gtk::Widget &HomePage::buildHelpCard() {
  HomePageModel &m = *model_;
  auto *box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
  Gtk::Label *title = localLabel(msg::kGetHelp, TextRole::TitleLarge);
  title->set_xalign(0);
  Gtk::Label *line = localLabel(msg::kGetHelpText, TextRole::BodyMedium);
  line->set_xalign(0);
  line->set_line_wrap(true);
  box->pack_start(*title, false, false);
  box->pack_start(*line, false, false);
  helpCode_.set_placeholder_text(text(m, msg::kCodeHint));
  relabel_.push_back([this] { helpCode_.set_placeholder_text(text(*model_, msg::kCodeHint)); });
  helpCode_.set_alignment(0.5);
  helpCode_.set_max_length(static_cast<int>(HomeForms::kCodeMaxLength));
  helpCode_.get_style_context()->add_class("quvo-shell-code-entry");
  ltrEntry(helpCode_);
  bindFilter(helpCode_, &HomeForms::helpCode, codeFilter);
  // Enter submits straight from the code, so the optional name below can be skipped.
  helpCode_.signal_activate().connect([this] { model_->continueHelp(); });
  box->pack_start(
      *field(localLabel(msg::kSupportCode, TextRole::LabelLarge), helpCode_, errorLabel(helpCodeError_)), false,
      false);
  helpName_.set_max_length(static_cast<int>(HomeForms::kNameMaxLength));
  helpName_.set_input_purpose(Gtk::INPUT_PURPOSE_NAME);
  bindFilter(helpName_, &HomeForms::helpName, nameFilter);
  box->pack_start(*field(localLabel(msg::kYourNameOptional, TextRole::LabelLarge), helpName_), false, false);
  // An empty box that expands pushes the button to the bottom of the card. The other card does the
  // same, so the two buttons line up when the cards stand side by side.
  auto *spacer = Gtk::manage(new Gtk::Box());
  box->pack_start(*spacer, true, true);
  continue_.set_label(text(m, msg::kContinue));
  relabel_.push_back([this] { continue_.set_label(text(*model_, msg::kContinue)); });
  continue_.get_style_context()->add_class("quvo-shell-on-gradient");
  continue_.signal_clicked().connect([this] { model_->continueHelp(); });
  box->pack_start(continue_, false, false);
  auto *pane = Gtk::manage(new Pane(*box, 24));
  pane->get_style_context()->add_class("quvo-shell-help-card");
  return *pane;
}

Gtk::Widget &HomePage::buildGiveCard() {
  auto *box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
  Gtk::Label *title = localLabel(msg::kGiveHelp, TextRole::TitleLarge);
  title->set_xalign(0);
  Gtk::Label *line = localLabel(msg::kGiveHelpText, TextRole::BodyMedium);
  line->set_xalign(0);
  line->set_line_wrap(true);
  box->pack_start(*title, false, false);
  box->pack_start(*line, false, false);
  // The array is gone when this method returns, but it holds pointers to the message constants.
  // localLabel() ends up with a reference to the constant, not to the array.
  const std::pair<const char *, const Message *> points[] = {
      {"alarm-symbolic", &msg::kCodeWorksOnce},
      {"emblem-ok-symbolic", &msg::kTheyApprove},
      {"input-mouse-symbolic", &msg::kYouAsk},
  };
  for (const auto &[icon, message] : points) {
    auto *row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
    auto *image = Gtk::manage(new Gtk::Image());
    image->set_from_icon_name(icon, Gtk::ICON_SIZE_MENU);
    Gtk::Label *label = localLabel(*message, TextRole::BodyMedium);
    label->set_xalign(0);
    label->set_line_wrap(true);
    row->pack_start(*image, false, false);
    row->pack_start(*label, true, true);
    box->pack_start(*row, false, false);
  }
  auto *spacer = Gtk::manage(new Gtk::Box());
  box->pack_start(*spacer, true, true);
  // No label is set here or in relabel_: update() takes it from the model each time, which covers
  // a change of language too.
  giveHelp_.get_style_context()->add_class("quvo-filled");
  giveHelp_.signal_clicked().connect([this] { model_->giveHelp(); });
  box->pack_start(giveHelp_, false, false);
  return *Gtk::manage(new Pane(*box, 24));
}

Gtk::Widget &HomePage::buildOtherWays() {
  HomePageModel &m = *model_;
  auto *box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
  box->set_margin_top(12);
  Gtk::Label *line = localLabel(msg::kSomeoneSentCode, TextRole::BodyMedium);
  line->set_xalign(0);
  box->pack_start(*line, false, false);

  code_.set_placeholder_text(text(m, msg::kCodeHint));
  relabel_.push_back([this] { code_.set_placeholder_text(text(*model_, msg::kCodeHint)); });
  code_.set_max_length(static_cast<int>(HomeForms::kCodeMaxLength));
  ltrEntry(code_);
  bindFilter(code_, &HomeForms::code, codeFilter);
  // Enter walks through the form: from the code to the passcode, on to the name, and from the name
  // it sends the request.
  code_.signal_activate().connect([this] { passcode_.grab_focus(); });
  box->pack_start(*field(localLabel(msg::kSessionCode, TextRole::LabelLarge), code_, errorLabel(codeError_)), false,
                  false);

  passcode_.set_max_length(static_cast<int>(HomeForms::kPasscodeMaxLength));
  passcode_.set_visibility(false);
  ltrEntry(passcode_);
  bindFilter(passcode_, &HomeForms::passcode, passcodeFilter);
  passcode_.signal_activate().connect([this] { guest_.grab_focus(); });
  showPasscode_.set_image_from_icon_name("view-reveal-symbolic");
  showPasscode_.set_tooltip_text(text(m, msg::kShowHidePasscode));
  relabel_.push_back([this] { showPasscode_.set_tooltip_text(text(*model_, msg::kShowHidePasscode)); });
  // The click only flips the flag and notifies. The forms' listener then runs update(), which
  // applies the flag to the entry; without the notification the passcode would stay as it was.
  showPasscode_.signal_clicked().connect([this] {
    model_->forms().showPasscode = !model_->forms().showPasscode;
    model_->forms().notifyListeners();
  });
  auto *passRow = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
  passRow->pack_start(passcode_, true, true);
  passRow->pack_start(showPasscode_, false, false);
  box->pack_start(
      *field(localLabel(msg::kPasscode, TextRole::LabelLarge), passcode_, errorLabel(passcodeError_), passRow),
      false, false);

  guest_.set_max_length(static_cast<int>(HomeForms::kNameMaxLength));
  guest_.set_input_purpose(Gtk::INPUT_PURPOSE_NAME);
  bindFilter(guest_, &HomeForms::guest, nameFilter);
  guest_.signal_activate().connect([this] { model_->requestConnection(); });
  guestHelper_.set_xalign(0);
  guestHelper_.set_line_wrap(true);
  guestHelper_.set_lines(3);
  guestHelper_.get_style_context()->add_class("quvo-muted");
  auto *guestBox = field(localLabel(msg::kYourName, TextRole::LabelLarge), guest_, errorLabel(guestError_));
  guestBox->pack_start(guestHelper_, false, false);
  box->pack_start(*guestBox, false, false);

  request_.set_label(text(m, msg::kRequestConnection));
  relabel_.push_back([this] { request_.set_label(text(*model_, msg::kRequestConnection)); });
  request_.get_style_context()->add_class("quvo-filled");
  request_.set_halign(Gtk::ALIGN_START);
  request_.signal_clicked().connect([this] { model_->requestConnection(); });
  box->pack_start(request_, false, false);
  box->pack_start(*Gtk::manage(new Gtk::Separator()), false, false);
  Gtk::Label *inviteLine = localLabel(msg::kInviteSomeone, TextRole::BodyMedium);
  inviteLine->set_xalign(0);
  box->pack_start(*inviteLine, false, false);
  invite_.get_style_context()->add_class("quvo-outlined");
  invite_.set_halign(Gtk::ALIGN_START);
  invite_.signal_clicked().connect([this] { model_->invite(); });
  box->pack_start(invite_, false, false);

  Gtk::Label *title = localLabel(msg::kOtherWays, TextRole::TitleMedium);
  otherWays_.set_label_widget(*title);
  otherWays_.add(*box);
  // Set before the handler below is connected, so the opening state is not reported to the model
  // as a user's choice. That is also why connectFormShown has to be set by hand on the next line.
  otherWays_.set_expanded(m.otherWaysOpen());
  m.forms().connectFormShown = m.otherWaysOpen();
  // Runs for the user's clicks and for update() alike. The form flag follows both, but only a
  // click, when writing_ is false, is passed on to the model.
  otherWays_.property_expanded().signal_changed().connect([this] {
    model_->forms().connectFormShown = otherWays_.get_expanded();
    if (!writing_) {
      model_->setOtherWaysOpen(otherWays_.get_expanded());
    }
  });
  return *Gtk::manage(new Pane(otherWays_, 20));
}

void HomePage::showErrors() {
  HomeForms &f = model_->forms();
  // A missing error hides the label as well as emptying it, so it takes no room under its field.
  auto set = [](Gtk::Label &label, const std::optional<std::string> &error) {
    label.set_text(error.value_or(""));
    label.set_visible(error.has_value());
  };
  set(helpCodeError_, f.helpCodeError);
  set(codeError_, f.codeError);
  set(passcodeError_, f.passcodeError);
  set(guestError_, f.guestError);
}

// May run at any time and repeatedly: it reads the whole state afresh and does not depend on what
// changed.
void HomePage::update() {
  HomePageModel &m = *model_;
  HomeForms &f = m.forms();
  if (m.arabic() != arabic_) {
    // Stored before the relabelling and before useLanguage(), so that an update() started from
    // within either would find no difference and not repeat the pass.
    arabic_ = m.arabic();
    for (const auto &relabel : relabel_) {
      relabel();
    }
    f.useLanguage(arabic_);
  }
  writing_ = true;
  const std::pair<Gtk::Entry *, const std::string *> entries[] = {
      {&helpCode_, &f.helpCode}, {&helpName_, &f.helpName}, {&code_, &f.code},
      {&passcode_, &f.passcode}, {&guest_, &f.guest}};
  for (auto [entry, value] : entries) {
    // Setting equal text would still move the cursor, so a notification that arrives in the middle
    // of a word must leave the field alone.
    if (entry->get_text() != *value) {
      entry->set_text(*value);
    }
  }
  passcode_.set_visibility(f.showPasscode);
  // The model decides whether the section is open, and a difference is settled in its favour.
  if (otherWays_.get_expanded() != m.otherWaysOpen()) {
    otherWays_.set_expanded(m.otherWaysOpen());
    f.connectFormShown = m.otherWaysOpen();
  }
  writing_ = false;
  // While the model is busy the four action buttons are locked, but the entries stay editable.
  const bool idle = !m.busy();
  continue_.set_sensitive(idle);
  giveHelp_.set_label(m.giveHelpLabel());
  giveHelp_.set_sensitive(idle);
  request_.set_sensitive(idle);
  invite_.set_label(m.inviteLabel());
  invite_.set_sensitive(idle);
  guest_.set_placeholder_text(m.guestHint().value_or(""));
  guestHelper_.set_text(m.guestHelper());
  showErrors();
  rebuildLists();
}

// Destroys the whole content of lists_ and builds it again, so no pointer to these widgets may be
// kept. Texts come from makeLabel() and text() rather than localLabel(), and a change of language
// reaches them through the rebuild.
void HomePage::rebuildLists() {
  HomePageModel &m = *model_;
  ui::destroyChildren(lists_);
  std::vector<HomePageModel::RecentRow> rows = m.recentRows();
  if (!rows.empty()) {
    auto *section = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
    section->pack_start(*Gtk::manage(new SectionHeading(text(m, msg::kRecentConnections))), false,
                        false);
    auto *group = Gtk::manage(new RowGroup());
    for (const HomePageModel::RecentRow &row : rows) {
      ListRow::Parts parts;
      // Only a known device has a thumbnail and a status pill; other rows get a plain icon tile
      // and no status.
      if (row.deviceKnown) {
        parts.leading = Gtk::manage(
            new DeviceThumbnailTile(DeviceThumbnailTileModel(row.picture, row.icon)));
        parts.status = Gtk::manage(new StatusPill(row.status, false, row.statusTone));
      } else {
        parts.leading = Gtk::manage(new IconTile(row.icon));
      }
      parts.title = row.title;
      // With a preview, the time and the preview are stacked as two lines in place of the plain
      // subtitle.
      if (row.preview) {
        auto *lines = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
        for (const std::string &t : {row.when, *row.preview}) {
          Gtk::Label *l = makeLabel(t, TextRole::BodySmall);
          l->set_xalign(0);
          l->get_style_context()->add_class("quvo-muted");
          lines->pack_start(*l, false, false);
        }
        parts.subtitleContent = lines;
      } else {
        parts.subtitle = row.when;
      }
      auto *action = Gtk::manage(new Gtk::Button(row.action));
      action->set_sensitive(!m.busy());
      // The handler needs its own copy: `rows` ends with this method, while the button lives until
      // the next rebuild.
      nlohmann::json record = row.record;
      action->signal_clicked().connect([this, record] { model_->openRecentConnection(record); });
      parts.trailing = action;
      parts.breakpoint = 560;
      group->append(*Gtk::manage(new ListRow(std::move(parts))));
    }
    section->pack_start(*group, false, false);
    lists_.pack_start(*section, false, false);
  }
  if (std::optional<std::string> summary = m.devicesSummary()) {
    auto *box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    auto *texts = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
    Gtk::Label *title = makeLabel(text(m, msg::kYourDevices), TextRole::TitleMedium);
    title->set_xalign(0);
    Gtk::Label *line = makeLabel(*summary, TextRole::BodyMedium);
    line->set_xalign(0);
    texts->pack_start(*title, false, false);
    texts->pack_start(*line, false, false);
    box->pack_start(*texts, true, true);
    auto *open = Gtk::manage(new Gtk::Button(text(m, msg::kOpen)));
    open->set_valign(Gtk::ALIGN_CENTER);
    open->signal_clicked().connect([this] { model_->openDevices(); });
    box->pack_start(*open, false, false);
    auto *pane = Gtk::make_managed<Pane>(*box, 20);
    lists_.pack_start(*pane, false, false);
  }
  // New widgets start hidden, hence show_all(). It shows lists_ itself too, so hiding an empty
  // list has to come after it.
  lists_.show_all();
  lists_.set_visible(!lists_.get_children().empty());
}

void HomePage::on_map() {
  WidthAdaptive::on_map();
  if (focusedOnce_) {
    return;
  }
  // Set before the checks, so only the first mapping can take the focus, even when that attempt is
  // declined. Coming back to the page leaves the focus alone.
  focusedOnce_ = true;
  // The page opens with the keyboard in its first field, unless a dialog is open over it or
  // the user already put the focus somewhere in the window.
  ui::WindowOverlay *overlay = ui::WindowOverlay::find(*this);
  auto *window = dynamic_cast<Gtk::Window *>(get_toplevel());
  // A focused widget that is not mapped does not count as the user's choice. The window is null
  // when the page has no window as its top level.
  if ((overlay != nullptr && overlay->modalCount() > 0) || window == nullptr ||
      (window->get_focus() != nullptr && window->get_focus()->get_mapped())) {
    return;
  }
  // Plain grab_focus() would select a code already in the field, and the next key would replace
  // it.
  helpCode_.grab_focus_without_selecting();
}

// Works out the room left for the cards. At a width of 700 the padding is 32 on each side and
// leaves 636; at 590 it is 16 and leaves 558. The result is capped at kMaxWidth, and the padding
// serves only this calculation.
void HomePage::relayout(int width) {
  const int padding = width < 600 ? 16 : 32;
  const bool beside =
      HomePageModel::cardsSideBySide(std::min(width - 2 * padding, HomePageModel::kMaxWidth));
  cards_.set_orientation(beside ? Gtk::ORIENTATION_HORIZONTAL : Gtk::ORIENTATION_VERTICAL);
  cards_.set_spacing(beside ? 20 : 16);
}

}  // namespace quvo::app
