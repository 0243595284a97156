/*
 * Turns the plain card descriptions of `HostSharingModel` into GTK widgets and sends clicks back
 * to the model as tasks or direct calls. `build` throws the whole arrangement away and makes a new
 * one from the model's current answers, so no card is ever updated in place. What must outlast an
 * arrangement is kept apart from it: the preview widget is borrowed and moved from holder to
 * holder, and the scroll position and the held-button flag live in the caller's `HostPanelPlace`.
 * `relayout` rebuilds when the width calls for the other arrangement. The free functions at the
 * end make the banners and the two dialogs, which need no panel.
 */
#include "app/session_screen/host_sharing_view.hpp"

#include <algorithm>
#include <cmath>

#include <gdkmm/screen.h>
#include <glibmm/main.h>
#include <gtkmm/adjustment.h>
#include <gtkmm/button.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/filechoosernative.h>
#include <gtkmm/window.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/stylecontext.h>
#include <pangomm/attrlist.h>

#include "app/core/l10n.hpp"
#include "app/core/ui/pages/common.hpp"
#include "app/core/ui/pages/inline_notice.hpp"
#include "app/core/ui/pages/pane.hpp"
#include "app/core/ui/pages/status_pill.hpp"
#include "app/core/ui/quvo_style.hpp"
#include "app/session_screen/host_sharing_messages.hpp"
#include "app/session_screen/screen_messages.hpp"
#include "app/session_screen/session_safety_view.hpp"
#include "app/session_screen/shared_preview.hpp"
#include "app/session_screen/wrap_row.hpp"
#include "platform/ui/gtk/constrained_bin.hpp"
#include "platform/ui/gtk/window_overlay.hpp"

namespace quvo::app {
namespace {

// Colours written with @ are named colours defined outside this sheet. Selectors that begin with
// .quvo-window match only inside an ancestor of that class, and the extra class also makes them
// more specific than the same rule without it.
constexpr const char *kSharingCss = R"css(
.session-host-request {
  background-color: @quvo_primary_container;
  border-radius: 18px;
}
.quvo-window .session-host-request label.session-card-text {
  color: @quvo_on_primary_container;
}
.session-code-big {
  background-color: @quvo_primary_container;
  border-radius: 16px;
  padding: 10px 16px;
}
.quvo-window .session-code-big label.session-card-text {
  color: @quvo_on_primary_container;
}
.quvo-window button.session-tonal {
  background-color: @quvo_primary_container;
  color: @quvo_on_primary_container;
}
.quvo-window button.session-chip-on {
  background-color: @quvo_primary_container;
  color: @quvo_on_primary_container;
}
.quvo-window button.session-error-text {
  color: @quvo_error;
}
.session-stage-notice {
  background-color: rgba(15, 27, 51, 0.92);
  border-radius: 14px;
  padding: 12px 14px;
}
.session-stage-pill {
  background-color: rgba(15, 27, 51, 0.92);
  border-radius: 999px;
  padding: 6px 14px;
}
.quvo-window .session-stage-notice label,
.quvo-window .session-stage-pill label,
.session-stage-notice image,
.session-stage-pill image,
.session-stage-notice spinner {
  color: #ffffff;
}
.quvo-window .session-stage-notice button.quvo-outlined {
  border-color: #ffffff;
  color: #ffffff;
}
)css";

// The width of 56 characters limits what the label asks for, so a long text wraps instead of
// widening its card. Justification aligns the wrapped lines with each other and xalign places the
// block in its space, so centring needs both.
Gtk::Label *textLabel(const std::string &text, TextRole role, bool centre = false) {
  Gtk::Label *label = makeLabel(text, role);
  label->set_line_wrap(true);
  label->set_max_width_chars(56);
  label->set_justify(centre ? Gtk::JUSTIFY_CENTER : Gtk::JUSTIFY_LEFT);
  label->set_xalign(centre ? 0.5f : 0.0f);
  return label;
}

// `style` is a CSS class name. The result is managed, so the container it is packed into owns it.
Gtk::Button *button(const PanelButton &spec, const char *style, const char *icon = nullptr) {
  auto *b = Gtk::manage(new Gtk::Button(spec.label));
  b->get_style_context()->add_class(style);
  if (icon != nullptr) {
    b->set_image_from_icon_name(icon, Gtk::ICON_SIZE_BUTTON);
    // GTK may leave out the image of a button that also has a label, depending on the desktop's
    // settings; this shows it regardless.
    b->set_always_show_image(true);
  }
  // An insensitive button emits no click, so the model's `enabled` flag is enough to block the
  // action here.
  b->set_sensitive(spec.enabled);
  return b;
}

// Two equal buttons side by side: the refusal first.
Gtk::Box *twoButtons(Gtk::Button &first, Gtk::Button &second) {
  auto *row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
  row->set_homogeneous(true);
  row->pack_start(first, true, true);
  row->pack_start(second, true, true);
  return row;
}

// A card that is announced when it appears.
void liveRegion(Gtk::Widget &widget) {
  if (auto accessible = widget.get_accessible()) {
    atk_object_set_role(accessible->gobj(), ATK_ROLE_ALERT);
  }
}

// A click handler returns nothing and cannot await, so the task is handed to `spawn` and runs on
// without the handler. Whatever it changes shows up through a later rebuild, not through a result
// here.
void spawnTask(quvo::async::Task<void> task) { quvo::async::spawn(std::move(task)); }

// Null means a button without an icon. `SwitchScreens` has none by itself because `hostToolsCard`
// adds a check mark while it is selected. The switch has no default, so a compiler can warn when a
// new tool is not handled.
const char *toolIcon(HostToolId id, bool folderShared) {
  switch (id) {
    case HostToolId::StartCall:
      return "call-start-symbolic";
    case HostToolId::ChangeScreen:
      return "video-display-symbolic";
    case HostToolId::SwitchScreens:
      return nullptr;
    case HostToolId::Clipboard:
      return "edit-paste-symbolic";
    case HostToolId::ShareFolder:
      return folderShared ? "folder-symbolic" : "folder-open-symbolic";
    case HostToolId::Quality:
      return "preferences-system-symbolic";
    case HostToolId::ClearMarks:
      return "edit-clear-symbolic";
    case HostToolId::Report:
      return "emoji-flags-symbolic";
  }
  return nullptr;
}

}  // namespace

// Runs with every view constructed; the static flag is shared by all those calls and lasts as long
// as the program.
void installSharingStyle() {
  static bool installed = false;
  QuvoStyle::addAreaStyle(installed, kSharingCss, "session sharing");
}

// Shows the code as one large label in a tinted box. The accessible name of the digits joins label
// and code, so a screen reader says what the number is.
Gtk::Widget *securityCodeBig(const std::string &code, const std::string &accessibleLabel) {
  auto *box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  box->get_style_context()->add_class("session-code-big");
  auto *digits = Gtk::manage(new Gtk::Label(code));
  Pango::AttrList attributes;
  // Pango measures in 1/1024 of a point, so 48 points become 48 * 1024 = 49152. No attribute here
  // is given a range, so each covers the whole text.
  auto size = Pango::Attribute::create_attr_size(48 * PANGO_SCALE);
  auto weight = Pango::Attribute::create_attr_weight(Pango::WEIGHT_ULTRABOLD);
  auto spacing = Pango::Attribute::create_attr_letter_spacing(6 * PANGO_SCALE);
  // Tabular figures give every digit the same width, so the code does not change its width with
  // its digits.
  auto figures = Pango::Attribute::create_attr_font_features("tnum 1");
  attributes.insert(size);
  attributes.insert(weight);
  attributes.insert(spacing);
  attributes.insert(figures);
  digits->set_attributes(attributes);
  // Codes read left to right in both languages.
  digits->set_direction(Gtk::TEXT_DIR_LTR);
  digits->set_justify(Gtk::JUSTIFY_CENTER);
  digits->get_style_context()->add_class("session-card-text");
  digits->set_selectable(true);
  // Must come after `set_selectable`, which makes the label focusable. The code can still be
  // selected with the mouse but is no stop for the keyboard focus.
  digits->set_can_focus(false);
  digits->get_accessible()->set_name(accessibleLabel + ": " + code);
  box->pack_start(*digits, false, false);
  box->get_accessible()->set_name(accessibleLabel);
  return box;
}

// The model, the preview and the place are held by reference and must outlive the view. The first
// arrangement is chosen from `initialWidth`, as the new widget has no allocated width yet;
// `onWidth` is not called for it, only from `relayout`.
HostSharingView::HostSharingView(HostSharingModel &model, SharedPreview &preview,
                                 int initialWidth, std::function<void(int)> onWidth,
                                 HostPanelPlace &place)
    : model_(model),
      preview_(preview),
      onWidth_(std::move(onWidth)),
      place_(place),
      layout_(HostSharingModel::layoutFor(initialWidth)) {
  installSharingStyle();
  get_style_context()->add_class("session-host-panel");
  set_vexpand(true);
  build();
}

// The page takes its preview out before it lets a panel go.
HostSharingView::~HostSharingView() = default;

// A GTK widget can have only one parent, so the preview has to leave its old holder before it is
// packed into a new one. Does nothing while it has no parent.
void HostSharingView::detachPreview() {
  if (Gtk::Container *parent = preview_.get_parent()) {
    parent->remove(preview_);
  }
}

// Reports every width but rebuilds only when the arrangement changes: going from 850 to 899 keeps
// the single column, and 900 switches to `SideBySide`. Rebuilding at each resize step would
// needlessly recreate all the cards.
void HostSharingView::relayout(int width) {
  if (onWidth_) {
    onWidth_(width);
  }
  const HostLayout wanted = HostSharingModel::layoutFor(width);
  if (wanted != layout_ || !built_) {
    layout_ = wanted;
    build();
  }
}

// The order matters. The preview leaves first so that it is not torn down with the old
// arrangement, and `declineFocus_` is cleared because it points at a button that is about to be
// destroyed. The card builders then set it again if a request is open.
void HostSharingView::build() {
  built_ = true;
  detachPreview();
  declineFocus_ = nullptr;
  if (content_ != nullptr) {
    // The arrangement is managed: taking it out destroys it (the preview was taken out first).
    remove(*content_);
    content_ = nullptr;
  }
  auto *column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 14));
  for (HostCard item : model_.cards(layout_)) {
    column->pack_start(*card(item), false, false);
  }
  auto *bin = Gtk::manage(new quvo::ui::ConstrainedBin());
  bin->setMaxSize(HostSharingModel::kColumnMaxWidth, -1);
  bin->add(*column);
  auto *outer = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  outer->set_border_width(20);
  outer->pack_start(*bin, false, false);
  auto *scroll = Gtk::manage(new Gtk::ScrolledWindow());
  // Without horizontal scrolling the texts must wrap to the width available; only the height
  // scrolls.
  scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroll->get_style_context()->add_class("quvo-page");
  scroll->add(*outer);
  // Comes after the column is inside the scroller, because `keepPlace` walks the existing children
  // to find the buttons. The chat line added further down holds no button, so it may come later.
  keepPlace(*scroll);
  Gtk::Widget *root = scroll;
  if (layout_ == HostLayout::SideBySide) {
    // The chat and files place is not in this build: its one line closes the card column
    // instead of a side column that would hold nothing.
    column->pack_start(*chatPlace(), false, false);
    auto *row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL));
    row->pack_start(*scroll, true, true);
    root = row;
  } else {
    auto *holder = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    holder->pack_start(*scroll, true, true);
    root = holder;
  }
  content_ = root;
  pack_start(*content_, true, true);
  // GTK 3 widgets start hidden, so every new arrangement has to be shown explicitly before a
  // button in it can take the focus.
  content_->show_all();
  // `focusDecline_` stays set once asked for, so each rebuild with an open request puts the focus
  // on the refusal again.
  if (focusDecline_ && declineFocus_ != nullptr) {
    declineFocus_->grab_focus();
  }
}

// Carries the scroll position over to a new arrangement and then keeps `place_` up to date, both
// for the scroll position and for a button being held down.
void HostSharingView::keepPlace(Gtk::ScrolledWindow &scroll) {
  Glib::RefPtr<Gtk::Adjustment> adjustment = scroll.get_vadjustment();
  // The new column grows to its height over a few layout passes (wrapped texts, the preview):
  // the kept place is put back as far as the column allows each time it grows, until it is
  // reached or the user scrolls; only then do moves count as the new place.
  struct Restore {
    bool active = true;
    double set = -1;
  };
  // Shared by the two handlers below, which live on after this function returns.
  auto restore = std::make_shared<Restore>();
  adjustment->signal_changed().connect([adjustment, restore, this] {
    if (!restore->active) {
      return;
    }
    // The furthest position is the content height less the visible height, and 0 when everything
    // fits. With a kept place of 300 and a page of 400, a height of 500 gives 100, so the view
    // goes to 100 and keeps trying; at a height of 900 the limit is 500, 300 is reached and
    // restoring ends.
    const double last = std::max(0.0, adjustment->get_upper() - adjustment->get_page_size());
    // `set` is stored before the move because `set_value` runs the handler below at once, and that
    // handler compares against it. For the same reason restoring is switched off only after the
    // move; otherwise a partial position such as 100 would be saved over the wanted 300.
    restore->set = std::clamp(place_.scroll, 0.0, last);
    adjustment->set_value(restore->set);
    if (last >= place_.scroll) {
      restore->active = false;
    }
  });
  adjustment->signal_value_changed().connect([adjustment, restore, this] {
    // A value within half a pixel of the one just set is the restore's own move and is not
    // recorded. Any other value means the user scrolled: restoring stops for good and the new
    // position is kept.
    if (restore->active && std::abs(adjustment->get_value() - restore->set) < 0.5) {
      return;
    }
    restore->active = false;
    place_.scroll = adjustment->get_value();
  });
  // A press on any of the panel's buttons holds the page's rebuilds until it is let go.
  std::function<void(Gtk::Widget &)> watch = [&](Gtk::Widget &widget) {
    if (auto *button = dynamic_cast<Gtk::Button *>(&widget)) {
      // Connected to run before the button's own handling, and returning false lets the event go
      // on to it, so the button still registers the press and makes its click.
      button->signal_button_press_event().connect(
          [this](GdkEventButton *) {
            place_.held = true;
            return false;
          },
          false);
      button->signal_button_release_event().connect(
          [this](GdkEventButton *) {
            // Only a release that follows a noted press asks for the postponed work, so a stray
            // release schedules nothing.
            if (place_.held) {
              place_.held = false;
              // After the button has had its release (and its click).
              if (place_.onReleased) {
                Glib::signal_idle().connect_once(place_.onReleased);
              }
            }
            return false;
          },
          false);
    }
    // A button is itself a container, so the walk also passes through its label and image. `watch`
    // captures itself by reference, which holds because it is called only before this function
    // returns; the handlers it connects capture only `this`.
    if (auto *container = dynamic_cast<Gtk::Container *>(&widget)) {
      for (Gtk::Widget *child : container->get_children()) {
        watch(*child);
      }
    }
  };
  watch(scroll);
}

// Works before and after the request appears: the flag covers later builds, and the refusal button
// already on screen gets the focus at once.
void HostSharingView::focusDecline() {
  focusDecline_ = true;
  if (declineFocus_ != nullptr) {
    declineFocus_->grab_focus();
  }
}

// Each builder returns a new managed widget. The empty box at the end means `build` can
// dereference the result even for a value outside the enum.
Gtk::Widget *HostSharingView::card(HostCard item) {
  switch (item) {
    case HostCard::ControlRequest:
      return controlRequestCard();
    case HostCard::DisplayRequest:
      return displayRequestCard();
    case HostCard::Status:
      return sharingStatusCard();
    case HostCard::Call:
      return hostCallCard();
    case HostCard::Tools:
      return hostToolsCard();
    case HostCard::Preview:
      return previewPlace();
    case HostCard::ChatPanel:
      return chatPlace();
  }
  return Gtk::manage(new Gtk::Box());
}

// Has two forms. When this computer cannot be controlled, one button answers with a refusal and
// the function returns early; otherwise the code, the two answers and the mismatch button follow.
Gtk::Widget *HostSharingView::controlRequestCard() {
  const ControlRequestCard spec = model_.controlRequestCard();
  auto *box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
  box->pack_start(*textLabel(spec.title, TextRole::TitleLarge), false, false);
  box->pack_start(*textLabel(spec.text, TextRole::BodyMedium), false, false);
  if (!spec.canControl) {
    Gtk::Button *ok = button(spec.decline, "quvo-outlined");
    ok->set_halign(Gtk::ALIGN_END);
    ok->signal_clicked().connect([this] { spawnTask(model_.answerControlRequest(false)); });
    box->pack_start(*ok, false, false);
    declineFocus_ = ok;
    return Gtk::manage(new Pane(*box, 24));
  }
  const AppLocalizations &l10n = model_.l10n();
  if (spec.preparing) {
    box->pack_start(*textLabel(*spec.preparing, TextRole::BodyMedium), false, false);
  }
  if (spec.code) {
    box->pack_start(*codeDisplay(std::string(l10n(msg::kSecurityCode)), *spec.code, true), false,
                    false);
    box->pack_start(*textLabel(spec.askLine, TextRole::BodyMedium, true), false, false);
  }
  Gtk::Button *decline = button(spec.decline, "quvo-outlined");
  // `allow` is dereferenced unchecked, so the model must fill it whenever `canControl` is true.
  Gtk::Button *allow = button(*spec.allow, "quvo-filled");
  decline->signal_clicked().connect([this] { spawnTask(model_.answerControlRequest(false)); });
  allow->signal_clicked().connect([this] { spawnTask(model_.answerControlRequest(true)); });
  box->pack_start(*twoButtons(*decline, *allow), false, false);
  declineFocus_ = decline;
  if (spec.mismatch) {
    Gtk::Button *different = button({*spec.mismatch, true}, "flat");
    different->get_style_context()->add_class("session-error-text");
    different->set_halign(Gtk::ALIGN_CENTER);
    different->signal_clicked().connect([this] { spawnTask(model_.reportCodeMismatch()); });
    box->pack_start(*different, false, false);
  }
  // The card's own texts take the container's text colour; its buttons keep theirs.
  for (Gtk::Widget *child : box->get_children()) {
    // Looks at direct children only, so the labels inside the buttons are left alone. It has to
    // run after the last text has been packed.
    if (auto *label = dynamic_cast<Gtk::Label *>(child)) {
      label->get_style_context()->add_class("session-card-text");
    }
  }
  auto *cardBox = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  cardBox->get_style_context()->add_class("session-host-request");
  box->set_border_width(22);
  cardBox->pack_start(*box, true, true);
  liveRegion(*cardBox);
  return cardBox;
}

Gtk::Widget *HostSharingView::displayRequestCard() {
  const DisplayRequestCard spec = model_.displayRequestCard();
  auto *box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
  box->pack_start(*textLabel(spec.title, TextRole::TitleMedium), false, false);
  box->pack_start(*textLabel(spec.text, TextRole::BodyMedium), false, false);
  Gtk::Button *decline = button(spec.decline, "quvo-outlined");
  Gtk::Button *allow = button(spec.allow, "quvo-filled");
  decline->signal_clicked().connect([this] { spawnTask(model_.answerDisplayRequest(false)); });
  allow->signal_clicked().connect([this] { spawnTask(model_.answerDisplayRequest(true)); });
  box->pack_start(*twoButtons(*decline, *allow), false, false);
  // A control request sits higher in the column and is built earlier, so its refusal keeps the
  // focus when both requests are open.
  if (declineFocus_ == nullptr) {
    declineFocus_ = decline;
  }
  auto *pane = Gtk::manage(new Pane(*box, 16));
  liveRegion(*pane);
  return pane;
}

// Packs its sections from top to bottom and leaves out each optional one the model did not fill.
// The description is a local copy, so nothing that runs later may refer to it.
Gtk::Widget *HostSharingView::sharingStatusCard() {
  const SharingStatusCard spec = model_.sharingStatusCard();
  auto *box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 14));

  auto *title = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
  auto *dot = Gtk::manage(new Gtk::DrawingArea());
  dot->set_size_request(12, 12);
  dot->set_valign(Gtk::ALIGN_CENTER);
  const bool connected = spec.connected;
  // Drawing happens long after this function has returned, hence the copied flag. The outline
  // colour is read at each draw and so follows the current scheme, while the connected green is
  // fixed.
  dot->signal_draw().connect([connected](const Cairo::RefPtr<Cairo::Context> &cr) {
    const Argb colour =
        connected ? Argb(0xFF15803D) : QuvoStyle::current().scheme.outline;
    // Cairo takes channels from 0 to 1, so each 0 to 255 value is divided by 255. The circle of
    // radius 6 around (6, 6) exactly fills the 12 by 12 area.
    cr->set_source_rgb(colour.red() / 255.0, colour.green() / 255.0, colour.blue() / 255.0);
    cr->arc(6, 6, 6, 0, 2 * M_PI);
    cr->fill();
    return true;
  });
  title->pack_start(*dot, false, false);
  title->pack_start(*textLabel(spec.title, TextRole::TitleLarge), true, true);
  box->pack_start(*title, false, false);

  auto *pills = Gtk::manage(new WrapRow(8, 8));
  for (const PillText &pill : spec.pills) {
    pills->add(*Gtk::manage(new StatusPill(pill.label, pill.positive, pill.tone)));
  }
  box->pack_start(*pills, false, false);

  if (spec.switchToSupervised) {
    Gtk::Button *b = button(*spec.switchToSupervised, "quvo-outlined", "security-high-symbolic");
    b->set_halign(Gtk::ALIGN_START);
    b->signal_clicked().connect([this] { spawnTask(model_.switchToSupervised()); });
    box->pack_start(*b, false, false);
  }
  if (spec.agentNotice) {
    box->pack_start(*Gtk::manage(new InlineNotice(*spec.agentNotice)), false, false);
  }
  if (spec.secretEntry) {
    // The filled style and the other icon mark the entry as switched on. The click only tells the
    // model; this button keeps its look until the card is built again.
    Gtk::Button *b = button(*spec.secretEntry, spec.secretEntryOn ? "quvo-filled" : "quvo-outlined",
                            spec.secretEntryOn ? "changes-prevent-symbolic"
                                               : "changes-allow-symbolic");
    b->set_halign(Gtk::ALIGN_START);
    b->signal_clicked().connect([this] { model_.toggleSecretEntry(); });
    box->pack_start(*b, false, false);
  }
  if (spec.codeLine) {
    Gtk::Label *line = textLabel(*spec.codeLine, TextRole::BodySmall);
    line->set_direction(Gtk::TEXT_DIR_LTR);
    line->get_style_context()->add_class("quvo-muted");
    box->pack_start(*line, false, false);
  }
  // `Compare` shows the code with its two answers and also the private notice below; `NoticeOnly`
  // shows just that notice.
  if (spec.comparison == CodeComparison::Compare) {
    const AppLocalizations &l10n = model_.l10n();
    box->pack_start(*textLabel(spec.helperReads, TextRole::TitleMedium, true), false, false);
    box->pack_start(*securityCodeBig(spec.code, std::string(l10n(msg::kSecurityCode))), false,
                    false);
    Gtk::Button *matches = button(spec.matches, "quvo-filled");
    matches->set_size_request(-1, 52);
    matches->signal_clicked().connect([this] { spawnTask(model_.confirmCode()); });
    box->pack_start(*matches, false, false);
    Gtk::Button *different = button({spec.different, true}, "flat");
    different->set_halign(Gtk::ALIGN_CENTER);
    different->signal_clicked().connect([this] { spawnTask(model_.reportCodeMismatch()); });
    box->pack_start(*different, false, false);
  }
  if (spec.comparison != CodeComparison::None) {
    box->pack_start(*Gtk::manage(new InlineNotice(spec.privateNotice)), false, false);
  }
  if (spec.panicNote) {
    Gtk::Label *note = textLabel(*spec.panicNote, TextRole::BodySmall);
    note->get_style_context()->add_class("quvo-muted");
    box->pack_start(*note, false, false);
  }
  // Stop and Allow both call `pressControl`, which takes no argument: the model decides which of
  // the two is done, not the button that was drawn.
  switch (spec.control) {
    case ControlButton::None:
      break;
    case ControlButton::Stop: {
      Gtk::Button *stop = button(spec.controlButton, "quvo-filled", "process-stop-symbolic");
      stop->get_style_context()->add_class("quvo-destructive");
      stop->set_halign(Gtk::ALIGN_START);
      stop->signal_clicked().connect([this] { spawnTask(model_.pressControl()); });
      box->pack_start(*stop, false, false);
      break;
    }
    case ControlButton::Allow: {
      Gtk::Button *allow = button(spec.controlButton, "quvo-outlined", "input-mouse-symbolic");
      allow->set_halign(Gtk::ALIGN_START);
      allow->signal_clicked().connect([this] { spawnTask(model_.pressControl()); });
      box->pack_start(*allow, false, false);
      break;
    }
    case ControlButton::Reason:
      box->pack_start(*Gtk::manage(new InlineNotice(spec.reason)), false, false);
      break;
  }
  return Gtk::manage(new Pane(*box, 20));
}

// The end button is there both while ringing and during the call, and `hangUp` serves both; only
// its label comes from the model.
Gtk::Widget *HostSharingView::hostCallCard() {
  const CallCard spec = model_.hostCallCard();
  auto *row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  auto *icon = Gtk::manage(new Gtk::Image(spec.calling ? "call-incoming-symbolic"
                                                       : "call-start-symbolic",
                                          Gtk::ICON_SIZE_LARGE_TOOLBAR));
  row->pack_start(*icon, false, false);
  row->pack_start(*textLabel(spec.text, TextRole::TitleMedium), true, true);
  if (spec.showMute) {
    auto *mute = Gtk::manage(new Gtk::Button());
    mute->set_image_from_icon_name(spec.micMuted ? "microphone-disabled-symbolic"
                                                 : "audio-input-microphone-symbolic",
                                   Gtk::ICON_SIZE_BUTTON);
    mute->set_tooltip_text(spec.muteTooltip);
    // The mute button has only an icon, so the tooltip text is also its accessible name.
    mute->get_accessible()->set_name(spec.muteTooltip);
    mute->signal_clicked().connect([this] { model_.toggleMicrophone(); });
    row->pack_start(*mute, false, false);
  }
  Gtk::Button *end = button({spec.endLabel, true}, "quvo-outlined");
  end->signal_clicked().connect([this] { spawnTask(model_.hangUp()); });
  row->pack_start(*end, false, false);
  return Gtk::manage(new Pane(*row, 16));
}

Gtk::Widget *HostSharingView::hostToolsCard() {
  auto *tools = Gtk::manage(new WrapRow(8, 8));
  for (const HostTool &tool : model_.hostTools()) {
    // Copied because the click handler outlives the loop's list of tools.
    const HostToolId id = tool.id;
    Gtk::Widget *widget = nullptr;
    const char *style = id == HostToolId::StartCall ? "session-tonal"
                        : id == HostToolId::ClearMarks || id == HostToolId::Report
                            ? "flat"
                            : "quvo-outlined";
    // `selected` has a meaning for each tool; `toolIcon` reads it only for the folder button,
    // where it means that a folder is shared.
    const char *icon = toolIcon(id, tool.selected);
    if (id == HostToolId::SwitchScreens && tool.selected) {
      icon = "object-select-symbolic";  // the chip's check while switching is allowed
    }
    Gtk::Button *b = button({tool.label, tool.enabled}, style, icon);
    if (!tool.why.empty()) {
      // An insensitive button still shows its tooltip: the reason it cannot be used now.
      b->set_tooltip_text(tool.why);
      // Repeats the reason for assistive technology, which may not read out a tooltip.
      b->get_accessible()->set_description(tool.why);
    }
    if (id == HostToolId::SwitchScreens) {
      b->get_style_context()->add_class("session-chip");
      if (tool.selected) {
        b->get_style_context()->add_class("session-chip-on");
      }
    }
    b->signal_clicked().connect([this, id] { spawnTask(model_.runTool(id)); });
    widget = b;
    tools->add(*widget);
  }
  return Gtk::manage(new Pane(*tools, 16));
}

// The holder is new in each build and goes with its arrangement, while the preview inside it is
// taken out beforehand and used again.
Gtk::Widget *HostSharingView::previewPlace() {
  detachPreview();
  auto *holder = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  holder->pack_start(preview_, true, true);
  return holder;
}

// Used in both arrangements: as the `ChatPanel` item of the single column, and added by `build`
// itself when the layout is `SideBySide`.
Gtk::Widget *HostSharingView::chatPlace() {
  const AppLocalizations &l10n = model_.l10n();
  const std::string name(l10n(msg::sharing::kChatFilesPlace));
  auto *row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  auto *icon = Gtk::manage(new Gtk::Image());
  icon->set_from_icon_name("user-available-symbolic", Gtk::ICON_SIZE_BUTTON);
  row->pack_start(*icon, false, false);
  Gtk::Label *line = textLabel(l10n.format(msg::kNotBuiltYet, {name}), TextRole::BodySmall);
  line->get_style_context()->add_class("quvo-muted");
  row->pack_start(*line, true, true);
  row->set_halign(Gtk::ALIGN_CENTER);
  return row;
}

// `press` receives the button's index in `banner.buttons`, and each handler keeps its own copy of
// it. With two buttons, index 0 is outlined and returned through `focus`, and index 1 is filled.
// With any other number all are outlined and `*focus` is left untouched, so the caller must set it
// beforehand.
Gtk::Widget *panelBanner(const PanelBanner &banner, std::function<void(std::size_t)> press,
                         Gtk::Widget **focus) {
  auto *actions = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  for (std::size_t i = 0; i < banner.buttons.size(); ++i) {
    const bool primary = banner.buttons.size() == 2 && i == 1;
    Gtk::Button *b = button(banner.buttons[i], primary ? "quvo-filled" : "quvo-outlined");
    b->signal_clicked().connect([press, i] { press(i); });
    actions->pack_start(*b, false, false);
    if (i == 0 && banner.buttons.size() == 2 && focus != nullptr) {
      *focus = b;
    }
  }
  const QuvoTone tone = banner.kind == BannerKind::CallNotice ? QuvoTone::Neutral : QuvoTone::Info;
  auto *notice = Gtk::manage(new InlineNotice(banner.text, false, tone, actions));
  auto *row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL));
  row->pack_start(*notice, true, true);
  row->set_margin_start(16);
  row->set_margin_end(16);
  row->set_margin_top(8);
  return row;
}

// Not a coroutine itself: it looks up the texts at the call and returns the task of
// `confirmAction`. The question is the last argument, after the explanation and the confirming
// label.
quvo::async::Task<bool> confirmDisplaySharing(Gtk::Widget &place, const AppLocalizations &l10n) {
  return confirmAction(place, std::string(l10n(msg::sharing::kTheyCanSeeAnyDisplay)),
                       std::string(l10n(msg::sharing::kAllowPanel)),
                       std::string(l10n(msg::sharing::kLetThemSwitchQuestion)));
}

quvo::async::Task<std::optional<std::string>> chooseFolder(Gtk::Widget &place,
                                                          std::string title) {
  auto *window = dynamic_cast<Gtk::Window *>(place.get_toplevel());
  auto chooser = Gtk::FileChooserNative::create(title, Gtk::FILE_CHOOSER_ACTION_SELECT_FOLDER);
  // `get_toplevel` returns the topmost ancestor even if that is no window. Without a real window
  // the chooser opens with no parent to stay above.
  if (window != nullptr && window->get_is_toplevel()) {
    chooser->set_transient_for(*window);
  }
  chooser->set_modal(true);
  // The copy captured by the handler and the one awaited below stand for the same answer, so
  // completing the first resumes this coroutine.
  quvo::async::Completer<std::optional<std::string>> answer;
  // The chooser lives in this frame until the answer comes; the handler only borrows it.
  Gtk::FileChooserNative *raw = chooser.get();
  chooser->signal_response().connect([raw, answer](int response) mutable {
    if (response == GTK_RESPONSE_ACCEPT) {
      const std::string path = raw->get_filename();
      // The filename is empty when the choice has no local path; the caller then gets none, just
      // as after cancelling or closing the chooser.
      answer.complete(path.empty() ? std::nullopt : std::optional<std::string>(path));
    } else {
      answer.complete(std::nullopt);
    }
  });
  chooser->show();
  co_return co_await answer;
}

}  // namespace quvo::app
