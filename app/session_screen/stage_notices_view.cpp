/*
 * Turns the notices that apply now into one column of GTK widgets, built once in the constructor
 * and not updated afterwards. The model decides the order and the wording; the constructor sends
 * each notice to the pill or the card builder and packs the result in that order. Clicks travel
 * back the other way: an action button gives the model the notice's kind and its own index, and
 * the close button gives it the kind alone. The click handlers reach the model through a
 * reference, so it must outlive the view.
 */
#include "app/session_screen/stage_notices_view.hpp"

#include <gtkmm/button.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/spinner.h>
#include <pangomm/attrlist.h>

#include "app/core/l10n.hpp"
#include "app/core/ui/pages/common.hpp"
#include "app/session_screen/host_sharing_view.hpp"
#include "app/session_screen/screen_messages.hpp"
#include "platform/ui/gtk/constrained_bin.hpp"

namespace quvo::app {
namespace {

// Justification only arranges the lines of a wrapped text against each other, while xalign places
// the whole block inside the label's width, so both follow `centred`. The white colour is not set
// here.
Gtk::Label *whiteLabel(const std::string &text, TextRole role, bool centred) {
  Gtk::Label *label = makeLabel(text, role);
  label->set_line_wrap(true);
  label->set_justify(centred ? Gtk::JUSTIFY_CENTER : Gtk::JUSTIFY_LEFT);
  label->set_xalign(centred ? 0.5f : 0.0f);
  return label;
}

// The alert role is set through the C function on the underlying ATK object. A widget without an
// accessible object is left as it is.
void announce(Gtk::Widget &widget) {
  if (auto accessible = widget.get_accessible()) {
    atk_object_set_role(accessible->gobj(), ATK_ROLE_ALERT);
  }
}

}  // namespace

StageNoticesView::StageNoticesView(StageNotices &model, const AppLocalizations &l10n,
                                   bool drawing)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), model_(model), l10n_(l10n) {
  installSharingStyle();
  get_style_context()->add_class("session-stage-notices");
  set_margin_start(12);
  set_margin_end(12);
  auto *column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
  // The returned list is a temporary that lives only until this loop ends, so nothing built here
  // may keep a reference to a notice.
  for (const StageNotice &notice : model_.notices(drawing)) {
    column->pack_start(*(notice.kind == StageNoticeKind::CallPill ? pill(notice) : card(notice)),
                       false, false);
    // Counts the packed widgets; `empty()` answers from it, so it must rise once for each notice
    // added.
    count_ += 1;
  }
  auto *bin = Gtk::manage(new quvo::ui::ConstrainedBin());
  bin->setMaxSize(kMaxWidth, -1);
  bin->add(*column);
  pack_start(*bin, false, false);
}

// The pill shows just a microphone icon and a text: buttons, extra lines, the code, the close
// button and the live flag of the notice are not used here.
Gtk::Widget *StageNoticesView::pill(const StageNotice &notice) {
  auto *row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  row->get_style_context()->add_class("session-stage-pill");
  row->set_halign(Gtk::ALIGN_CENTER);
  row->pack_start(*Gtk::manage(new Gtk::Image(notice.muted ? "microphone-disabled-symbolic"
                                                            : "audio-input-microphone-symbolic",
                                              Gtk::ICON_SIZE_BUTTON)),
                  false, false);
  row->pack_start(*whiteLabel(notice.text, TextRole::LabelLarge, false), false, false);
  return row;
}

// Builds the card as a row: the content column takes the spare width and the optional close button
// stays at the end. Each optional part depends on its own field of the notice; only the leading
// symbol and the title's text role depend on the kind.
Gtk::Widget *StageNoticesView::card(const StageNotice &notice) {
  const StageNoticeKind kind = notice.kind;
  auto *row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
  row->get_style_context()->add_class("session-stage-notice");
  auto *content = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
  auto *head = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  if (kind == StageNoticeKind::IncomingCall) {
    head->pack_start(*Gtk::manage(new Gtk::Image("call-start-symbolic", Gtk::ICON_SIZE_BUTTON)),
                     false, false);
  } else if (kind == StageNoticeKind::Reconnecting) {
    auto *spinner = Gtk::manage(new Gtk::Spinner());
    spinner->start();
    head->pack_start(*spinner, false, false);
  } else if (kind == StageNoticeKind::Recording) {
    auto *dot = Gtk::manage(new Gtk::DrawingArea());
    dot->set_size_request(10, 10);
    dot->set_valign(Gtk::ALIGN_CENTER);
    // A circle of radius 5 around (5, 5) exactly fills the requested 10 by 10 area. The centred
    // alignment above stops the area from growing to the height of the text, which would leave the
    // dot at the top.
    dot->signal_draw().connect([](const Cairo::RefPtr<Cairo::Context> &cr) {
      cr->set_source_rgb(0.86, 0.15, 0.15);
      cr->arc(5, 5, 5, 0, 2 * M_PI);
      cr->fill();
      return true;
    });
    head->pack_start(*dot, false, false);
  }
  Gtk::Label *text = whiteLabel(notice.text,
                                kind == StageNoticeKind::Reconnecting ? TextRole::TitleSmall
                                                                      : TextRole::BodyMedium,
                                notice.centred);
  head->pack_start(*text, true, true);
  content->pack_start(*head, false, false);
  for (const std::string &line : notice.lines) {
    content->pack_start(*whiteLabel(line, TextRole::BodySmall, false), false, false);
  }
  if (notice.code) {
    auto *code = Gtk::manage(new Gtk::Label(*notice.code));
    Pango::AttrList attributes;
    // Pango counts in units of 1/PANGO_SCALE, so the size is 30 points and the letter spacing
    // below 5. No range is given to the attributes, so they cover the whole code.
    auto size = Pango::Attribute::create_attr_size(30 * PANGO_SCALE);
    auto weight = Pango::Attribute::create_attr_weight(Pango::WEIGHT_BOLD);
    auto spacing = Pango::Attribute::create_attr_letter_spacing(5 * PANGO_SCALE);
    attributes.insert(size);
    attributes.insert(weight);
    attributes.insert(spacing);
    code->set_attributes(attributes);
    // Keeps the label left to right even when the interface language runs right to left.
    code->set_direction(Gtk::TEXT_DIR_LTR);
    // The digits alone would say nothing to a screen reader, so the accessible name puts the
    // localized title in front of them.
    code->get_accessible()->set_name(std::string(l10n_(msg::kSecurityCode)) + ": " +
                                     *notice.code);
    content->pack_start(*code, false, false);
  }
  if (!notice.buttons.empty()) {
    auto *actions = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    actions->set_halign(notice.centred ? Gtk::ALIGN_CENTER : Gtk::ALIGN_END);
    for (std::size_t i = 0; i < notice.buttons.size(); ++i) {
      // Only the second of exactly two buttons is filled. With one button, or with three, all of
      // them are outlined.
      const bool primary = notice.buttons.size() == 2 && i == 1;
      auto *b = Gtk::manage(new Gtk::Button(notice.buttons[i].label));
      b->get_style_context()->add_class(primary ? "quvo-filled" : "quvo-outlined");
      b->set_sensitive(notice.buttons[i].enabled);
      // The kind and the index are captured by value because the notice is gone by the time of a
      // click. The index must mean the same button in the model's `press`.
      b->signal_clicked().connect(
          [this, kind, i] { quvo::async::spawn(model_.press(kind, i)); });
      actions->pack_start(*b, false, false);
    }
    content->pack_start(*actions, false, false);
  }
  row->pack_start(*content, true, true);
  if (notice.closable) {
    auto *close = Gtk::manage(new Gtk::Button());
    close->set_image_from_icon_name("window-close-symbolic", Gtk::ICON_SIZE_BUTTON);
    close->get_style_context()->add_class("flat");
    // The toolkit's standard tooltip of a close button.
    const std::string tip(l10n_(msg::kCloseSession));
    close->set_tooltip_text(tip);
    close->get_accessible()->set_name(tip);
    close->set_valign(Gtk::ALIGN_START);
    close->signal_clicked().connect([this, kind] { model_.close(kind); });
    row->pack_start(*close, false, false);
  }
  if (notice.live) {
    announce(*row);
  }
  return row;
}

}  // namespace quvo::app
