/*
 * Sets a small drawn mark beside a one-line maker's name; the direction is given to box and label
 * separately, because GTK does not pass a widget's own direction on to its children.
 */
#include "app/core/ui/pages/ostrel_signature.hpp"

#include "app/core/ui/pages/common.hpp"
#include "app/core/ui/pages/mark_image.hpp"
#include "app/core/ui/part_messages.hpp"

namespace quvo::app {

OstrelSignature::OstrelSignature() : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8) {
  set_direction(Gtk::TEXT_DIR_LTR);
  pack_start(*Gtk::make_managed<MarkImage>(20, 26), Gtk::PACK_SHRINK);
  auto *text = makeLabel(std::string(msg::kMakerName.en), TextRole::LabelSmall);
  text->set_direction(Gtk::TEXT_DIR_LTR);
  text->get_style_context()->add_class("quvo-signature");
  text->set_line_wrap(false);
  pack_start(*text, Gtk::PACK_SHRINK);
  show_all();
}

}  // namespace quvo::app
