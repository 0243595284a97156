/*
 * Builds the GTK widgets that show a code, an identity, a risk notice and the answers to a request
 * or a consent question. The free functions return managed widgets, so the container they are
 * packed into owns them. The classes are boxes that hold references to a model and the texts, and
 * both must outlive the box. Clicks go into the model, and the model's listener brings changes
 * back: the two answer rows change their buttons in place, while the mode choice throws its
 * content away and builds it again from an idle callback.
 */
#include "app/session_screen/session_safety_view.hpp"

#include <glibmm/main.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/radiobutton.h>
#include <gtkmm/togglebutton.h>
#include <pangomm/attrlist.h>

#include "app/core/l10n.hpp"
#include "app/core/ui/pages/common.hpp"
#include "app/core/ui/pages/inline_notice.hpp"
#include "app/core/ui/pages/status_pill.hpp"
#include "app/session_screen/screen_messages.hpp"
#include "platform/ui/gtk/destroy_children.hpp"

namespace quvo::app {
namespace {

Gtk::Label *wrapped(const std::string &text, TextRole role, bool centre = true) {
  Gtk::Label *label = makeLabel(text, role);
  label->set_line_wrap(true);
  // Justification only lines up wrapped lines with one another; xalign places the text within the
  // label's width. Both have to name the same side, or a short single line would sit elsewhere
  // than a long one.
  label->set_justify(centre ? Gtk::JUSTIFY_CENTER : Gtk::JUSTIFY_LEFT);
  label->set_xalign(centre ? 0.5f : 0.0f);
  return label;
}

}  // namespace

Gtk::Widget *codeDisplay(const std::string &label, const std::string &code, bool compact) {
  auto *box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
  Gtk::Label *caption = makeLabel(label, TextRole::LabelMedium);
  caption->get_style_context()->add_class("quvo-muted");
  box->pack_start(*caption, false, false);
  auto *value = Gtk::manage(new Gtk::Label(code));
  Pango::AttrList attributes;
  // Pango takes sizes in 1/1024 point (PANGO_SCALE), so 26 becomes 26624 and 38 becomes 38912.
  // Without the factor the text would be too small to see.
  auto size = Pango::Attribute::create_attr_size((compact ? 26 : 38) * PANGO_SCALE);
  auto spacing = Pango::Attribute::create_attr_letter_spacing((compact ? 4 : 5) * PANGO_SCALE);
  auto weight = Pango::Attribute::create_attr_weight(Pango::WEIGHT_BOLD);
  attributes.insert(size);
  attributes.insert(spacing);
  attributes.insert(weight);
  value->set_attributes(attributes);
  value->set_selectable(true);
  // Making a label selectable also makes it focusable, so this has to come after set_selectable().
  // The code then stays out of the Tab order.
  value->set_can_focus(false);
  // Codes read left to right in both languages.
  value->set_direction(Gtk::TEXT_DIR_LTR);
  value->set_ellipsize(Pango::ELLIPSIZE_NONE);
  value->get_style_context()->add_class("session-code");
  // A screen reader gets caption and value as one name: label "Code" and code "123" are read as
  // "Code: 123".
  value->get_accessible()->set_name(label + ": " + code);
  box->pack_start(*value, false, false);
  return box;
}

Gtk::Widget *helperIdentityView(const HelperIdentityText &identity) {
  auto *box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
  auto *pill = Gtk::manage(new StatusPill(identity.pill, identity.verified,
                                          identity.verified ? QuvoTone::Success
                                                            : QuvoTone::Warning));
  pill->set_halign(Gtk::ALIGN_CENTER);
  box->pack_start(*pill, false, false);
  // The detail line needs both a verified identity and a text. An unverified one leaves it out
  // even when detail is filled. The warning below depends only on its own optional.
  if (identity.verified && !identity.detail.empty()) {
    Gtk::Label *detail = wrapped(identity.detail, TextRole::BodySmall);
    detail->get_style_context()->add_class("quvo-muted");
    box->pack_start(*detail, false, false);
  }
  if (identity.warning) {
    box->pack_start(*Gtk::manage(new InlineNotice(*identity.warning, false, QuvoTone::Warning)),
                    false, false);
  }
  return box;
}

Gtk::Widget *signalNoticeView(const std::optional<SignalNoticeText> &notice) {
  if (!notice) {
    return nullptr;
  }
  auto *view = Gtk::manage(new InlineNotice(notice->text, false, notice->tone));
  view->set_margin_bottom(12);
  return view;
}

// approve_ gets no text in the initialiser list, so the constructor has to end with update(); the
// listener alone would leave the button blank until the model's first change.
RequestAnswerView::RequestAnswerView(RequestAnswerModel &model, const AppLocalizations &l10n)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12),
      model_(model),
      l10n_(l10n),
      decline_(std::string(l10n(msg::kDecline))) {
  set_homogeneous(true);
  decline_.get_style_context()->add_class("quvo-outlined");
  approve_.get_style_context()->add_class("quvo-filled");
  pack_start(decline_, true, true);
  pack_start(approve_, true, true);
  decline_.signal_clicked().connect([this] { model_.decline(); });
  approve_.signal_clicked().connect([this] { model_.approve(); });
  // subscription_ is the last member and so is destroyed first, while the buttons that update()
  // touches still exist.
  subscription_ = model_.addListener([this] { update(); });
  update();
}

// Changes the existing button instead of replacing it, so a repeated label change does not cost
// the row its keyboard focus.
void RequestAnswerView::update() {
  approve_.set_label(model_.approveLabel(l10n_));
  approve_.set_sensitive(model_.approveEnabled());
}

AgentModeChoiceView::AgentModeChoiceView(AgentModeChoiceModel &model,
                                         const AppLocalizations &l10n)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8), model_(model), l10n_(l10n) {
  subscription_ = model_.addListener([this] { rebuildSoon(); });
  rebuild();
}

// The idle callback holds a plain `this`; one still queued after destruction would call rebuild()
// on a dead view.
AgentModeChoiceView::~AgentModeChoiceView() { pending_.disconnect(); }

void AgentModeChoiceView::rebuildSoon() {
  // Drops a rebuild that is already queued, so several calls in one turn, from a click handler and
  // from the listener, end in one rebuild. Returning false below makes the callback run once.
  pending_.disconnect();
  pending_ = Glib::signal_idle().connect([this] {
    rebuild();
    return false;
  });
}

void AgentModeChoiceView::rebuild() {
  ui::destroyChildren(*this);
  pack_start(*wrapped(model_.asksFor(l10n_), TextRole::BodyMedium, false), false, false);
  pack_start(*makeLabel(std::string(l10n_(msg::kWhatItMayDo)), TextRole::TitleSmall), false,
             false);
  auto *segments = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0));
  segments->set_homogeneous(true);
  segments->get_style_context()->add_class("linked");
  const std::pair<const char *, const Message *> modes[] = {{"supervised", &msg::kSupervised},
                                                            {"full", &msg::kFullControl}};
  for (const auto &[value, text] : modes) {
    auto *button = Gtk::manage(new Gtk::ToggleButton(std::string(l10n_(*text))));
    // Set before the handler is connected: set_active() emits toggled, which would otherwise write
    // to the model and queue another rebuild during each build.
    button->set_active(model_.mode() == value);
    const std::string mode = value;
    // Clicking the active button switches it off in GTK. The handler sets the same mode again and
    // asks for a rebuild itself, so the button is drawn active again even if the model reports no
    // change.
    button->signal_toggled().connect([this, mode] {
      model_.setMode(mode);
      rebuildSoon();
    });
    segments->pack_start(*button, true, true);
  }
  pack_start(*segments, false, false);
  pack_start(*wrapped(model_.modeText(l10n_), TextRole::BodySmall, false), false, false);
  // The minute chips exist only in "full" mode. They follow the same pattern as the mode buttons:
  // state first, handler second, rebuild after a click.
  if (model_.mode() == "full") {
    pack_start(*makeLabel(std::string(l10n_(msg::kFullControlFor)), TextRole::LabelLarge), false,
               false);
    auto *chips = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    for (int minutes : AgentModeChoiceModel::kMinuteChoices) {
      auto *chip =
          Gtk::manage(new Gtk::ToggleButton(minutesLabel(minutes, l10n_.arabic())));
      chip->set_active(model_.minutes() == minutes);
      chip->signal_toggled().connect([this, minutes] {
        model_.setMinutes(minutes);
        rebuildSoon();
      });
      chips->pack_start(*chip, false, false);
    }
    pack_start(*chips, false, false);
  }
  show_all();
}

// The name, workspace, domain and signal are read once here. Later model changes reach only the
// label of decline_.
ConsentCardView::ConsentCardView(ConsentCardModel &model, const AppLocalizations &l10n,
                                 ConsentCardInput input)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 14),
      model_(model),
      l10n_(l10n),
      allow_(std::string(l10n(msg::kAllowConsent))) {
  pack_start(*wrapped(l10n.format(msg::kWantsToSee, {input.name}), TextRole::HeadlineSmall),
             false, false);
  pack_start(*helperIdentityView(
                 helperIdentity(true, input.workspace, input.emailDomain, l10n)),
             false, false);
  const std::pair<const char *, const Message *> lines[] = {
      {"view-reveal-symbolic", &msg::kTheyWillSee},
      {"input-mouse-symbolic", &msg::kTheyCannotControl},
      {"process-stop-symbolic", &msg::kYouCanStop}};
  for (const auto &[icon, text] : lines) {
    auto *row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
    row->pack_start(*Gtk::manage(new Gtk::Image(icon, Gtk::ICON_SIZE_BUTTON)), false, false);
    row->pack_start(*wrapped(std::string(l10n(*text)), TextRole::BodyMedium, false), true, true);
    pack_start(*row, false, false);
  }
  if (Gtk::Widget *signal = signalNoticeView(input.signal)) {
    pack_start(*signal, false, false);
  }
  pack_start(*Gtk::manage(new InlineNotice(std::string(l10n(msg::kContinueOnlyIf)))), false,
             false);
  auto *answers = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  answers->set_homogeneous(true);
  decline_.get_style_context()->add_class("quvo-outlined");
  allow_.get_style_context()->add_class("quvo-filled");
  answers->pack_start(decline_, true, true);
  answers->pack_start(allow_, true, true);
  pack_start(*answers, false, false);
  decline_.signal_clicked().connect([this] { model_.decline(); });
  allow_.signal_clicked().connect([this] { model_.allow(); });
  auto *report = Gtk::manage(new Gtk::Button(std::string(l10n(msg::kReportProblem))));
  report->set_relief(Gtk::RELIEF_NONE);
  report->set_halign(Gtk::ALIGN_CENTER);
  // Copies the callback into the handler, because `input` ends with the constructor. With an empty
  // callback the button does nothing when clicked.
  report->signal_clicked().connect([onReport = input.onReport] {
    if (onReport) {
      onReport();
    }
  });
  pack_start(*report, false, false);
  subscription_ = model_.addListener([this] { decline_.set_label(model_.declineLabel(l10n_)); });
  // decline_ was constructed without a text, so its first label is set here rather than waiting
  // for a model change.
  decline_.set_label(model_.declineLabel(l10n_));
}

}  // namespace quvo::app
