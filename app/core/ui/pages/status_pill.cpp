/*
 * Draws a label with a dot whose shape and colour follow the tone. The tone is settled once in the
 * constructor, which sets the style class, and the draw handler reads it again at each repaint.
 */
#include "app/core/ui/pages/status_pill.hpp"

#include <numbers>

#include "app/core/ui/pages/common.hpp"

namespace quvo::app {

QuvoTone StatusPill::toneFor(bool positive, std::optional<QuvoTone> tone) {
  // An explicit tone wins over the flag: positive with Danger gives Danger.
  if (tone) {
    return *tone;
  }
  return positive ? QuvoTone::Success : QuvoTone::Neutral;
}

StatusPill::StatusPill(const std::string &label, bool positive, std::optional<QuvoTone> tone)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6), tone_(toneFor(positive, tone)) {
  auto style = get_style_context();
  style->add_class("quvo-pill");
  style->add_class(toneClass(tone_));
  set_halign(Gtk::ALIGN_START);
  set_valign(Gtk::ALIGN_CENTER);
  dot_.set_size_request(8, 8);
  dot_.set_valign(Gtk::ALIGN_CENTER);
  auto *text = makeLabel(label, TextRole::LabelSmall);
  text->set_line_wrap(false);
  dot_.signal_draw().connect([this, text](const Cairo::RefPtr<Cairo::Context> &cr) {
    // The dot takes the label's colour, which the tone's class sets.
    const Gdk::RGBA colour = text->get_style_context()->get_color(text->get_state_flags());
    cr->set_source_rgba(colour.get_red(), colour.get_green(), colour.get_blue(),
                        colour.get_alpha());
    // The radius plus half the line width is 3.25 + 0.75 = 4, so the ring just fits the 8 px area.
    cr->arc(4, 4, 3.25, 0, 2 * std::numbers::pi);
    cr->set_line_width(1.5);
    if (tone_ == QuvoTone::Neutral) {
      cr->stroke();
    } else {
      // Keeping the path lets the stroke widen the disc to the ring's outer size.
      cr->fill_preserve();
      cr->stroke();
    }
    return true;
  });
  pack_start(dot_, Gtk::PACK_SHRINK);
  pack_start(*text, Gtk::PACK_SHRINK);
  show_all();
}

}  // namespace quvo::app
