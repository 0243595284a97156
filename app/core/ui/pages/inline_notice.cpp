/*
 * Builds a notice whose tone decides both the colours and the icon. The constructor settles the
 * tone once through toneFor() and uses that result for the style class and for iconFor(), so the
 * two cannot disagree.
 */
#include "app/core/ui/pages/inline_notice.hpp"

#include <gtkmm/image.h>

#include "app/core/ui/pages/common.hpp"

namespace quvo::app {

// A given tone outranks the error flag: an error with Warning stays Warning, and only an error
// without a tone becomes Danger.
QuvoTone InlineNotice::toneFor(bool error, std::optional<QuvoTone> tone) {
  if (tone) {
    return *tone;
  }
  return error ? QuvoTone::Danger : QuvoTone::Info;
}

const char *InlineNotice::iconFor(QuvoTone tone) {
  switch (tone) {
    case QuvoTone::Danger: return "dialog-error-symbolic";
    case QuvoTone::Warning: return "dialog-warning-symbolic";
    case QuvoTone::Success: return "object-select-symbolic";
    case QuvoTone::Info:
    case QuvoTone::Neutral: return "dialog-information-symbolic";
  }
  // Reached only by a value outside the named cases, so the caller still gets an icon name.
  return "dialog-information-symbolic";
}

InlineNotice::InlineNotice(const std::string &message, bool error, std::optional<QuvoTone> tone,
                           Gtk::Widget *action)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12) {
  const QuvoTone shown = toneFor(error, tone);
  auto style = get_style_context();
  style->add_class("quvo-inline-notice");
  style->add_class(toneClass(shown));
  auto *icon = Gtk::make_managed<Gtk::Image>();
  icon->set_from_icon_name(iconFor(shown), Gtk::ICON_SIZE_BUTTON);
  icon->set_pixel_size(20);
  icon->set_valign(Gtk::ALIGN_START);
  pack_start(*icon, Gtk::PACK_SHRINK);
  auto *texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  texts->pack_start(*makeLabel(message, TextRole::BodyMedium), Gtk::PACK_SHRINK);
  if (action) {
    action->set_halign(Gtk::ALIGN_START);
    texts->pack_start(*action, Gtk::PACK_SHRINK);
  }
  pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  // The box has no text of its own, so the message is also set as its accessible name.
  get_accessible()->set_role(Atk::ROLE_ALERT);
  get_accessible()->set_name(message);
  show_all();
}

}  // namespace quvo::app
