/*
 * Packs a managed QR image into a styled box and puts the image role and label on the outer
 * widget. Both boxes are centred, so the background does not stretch past the code.
 */
#include "app/core/ui/pages/support_qr_code.hpp"

#include "platform/ui/gtk/qr_image.hpp"

namespace quvo::app {

SupportQrCode::SupportQrCode(const std::string &data, const std::string &label, int size) {
  auto *box = Gtk::make_managed<Gtk::Box>();
  box->get_style_context()->add_class("quvo-qr-box");
  box->pack_start(*Gtk::make_managed<ui::QrImage>(data, size), Gtk::PACK_SHRINK);
  box->set_halign(Gtk::ALIGN_CENTER);
  pack_start(*box, Gtk::PACK_EXPAND_WIDGET);
  set_halign(Gtk::ALIGN_CENTER);
  get_accessible()->set_role(Atk::ROLE_IMAGE);
  get_accessible()->set_name(label);
  show_all();
}

}  // namespace quvo::app
