#include "app/session_screen/connection_details_view.hpp"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include "app/core/native_host.hpp"
#include "app/core/ui/pages/common.hpp"
#include "platform/ui/gtk/window_overlay.hpp"

namespace quvo::app {
namespace {

Gtk::Label *line(const std::string &text, TextRole role) {
  Gtk::Label *label = makeLabel(text, role);
  label->set_line_wrap(true);
  label->set_xalign(0);
  label->set_selectable(true);
  label->set_can_focus(false);
  return label;
}

}  // namespace

void showConnectionDetails(Gtk::Widget &place, std::shared_ptr<ConnectionDetails> details,
                           SaveLocalFile save) {
  ui::WindowOverlay *overlay = ui::WindowOverlay::find(place);
  if (overlay == nullptr || !details) {
    return;
  }
  auto *box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
  box->set_border_width(24);
  box->set_size_request(400, -1);
  box->pack_start(*line(details->title(), TextRole::TitleLarge), false, false);
  auto *lines = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6));
  for (const DetailLine &detail : details->lines()) {
    Gtk::Label *label = line(detail.text(), TextRole::BodyMedium);
    if (detail.leftToRight) {
      // Codes read left to right in both languages.
      label->set_direction(Gtk::TEXT_DIR_LTR);
    }
    lines->pack_start(*label, false, false);
  }
  Gtk::Label *note = line(details->footnote(), TextRole::BodySmall);
  note->get_style_context()->add_class("quvo-muted");
  note->set_margin_top(4);
  auto *scroll = Gtk::manage(new Gtk::ScrolledWindow());
  scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroll->set_propagate_natural_height(true);
  scroll->set_max_content_height(480);
  scroll->add(*lines);
  box->pack_start(*scroll, true, true);
  box->pack_start(*note, false, false);
  auto *actions = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  actions->set_halign(Gtk::ALIGN_END);
  auto *close = Gtk::manage(new Gtk::Button(details->closeLabel()));
  close->get_style_context()->add_class("quvo-outlined");
  auto *saveButton = Gtk::manage(new Gtk::Button(details->saveLabel()));
  saveButton->get_style_context()->add_class("quvo-filled");
  saveButton->set_image_from_icon_name("document-save-symbolic", Gtk::ICON_SIZE_BUTTON);
  saveButton->set_always_show_image(true);
  actions->pack_start(*close, false, false);
  actions->pack_start(*saveButton, false, false);
  box->pack_start(*actions, false, false);
  box->show_all();
  ui::ModalOptions options;
  options.maxWidth = 480;
  options.initialFocus = close;
  ui::ModalLayer *layer = &overlay->showModal(*box, options);
  close->signal_clicked().connect([overlay, layer] { overlay->closeModal(*layer); });
  // The dialog keeps the figures taken when it opened; each save writes them again.
  saveButton->signal_clicked().connect([details, save] {
    quvo::async::spawn(details->saveReport(save));
  });
}

quvo::async::Task<void> openConnectionDetails(Gtk::Widget &place, SessionViewState &state,
                                              std::weak_ptr<void> mounted,
                                              std::function<void()> releaseInput,
                                              SaveLocalFile save) {
  if (!save) {
    save = [](std::string name, std::vector<std::uint8_t> bytes) {
      return NativeHost::saveLocalFile(std::move(name), std::move(bytes));
    };
  }
  Gtk::Widget *where = &place;
  std::function<void(std::shared_ptr<ConnectionDetails>)> open =
      [where, save](std::shared_ptr<ConnectionDetails> details) {
        showConnectionDetails(*where, std::move(details), save);
      };
  return showDiagnostics(state, std::move(mounted), std::move(releaseInput), std::move(open));
}

}  // namespace quvo::app
