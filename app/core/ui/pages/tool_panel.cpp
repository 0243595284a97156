/*
 * Builds a dialog frame and connects it to the window's modal layer. open finds the overlay, turns
 * the options into modal options, shows the panel and keeps the layer it gets back. close, which
 * the close button also calls, only asks that layer to dismiss; the owner's callback runs from the
 * layer's dismissal handler, so it does not matter which way the panel was closed.
 */
#include "app/core/ui/pages/tool_panel.hpp"

#include <gtkmm/image.h>

#include "app/core/l10n.hpp"
#include "app/core/ui/pages/common.hpp"
#include "app/core/ui/part_messages.hpp"
#include "platform/ui/gtk/window_overlay.hpp"

namespace quvo::app {

namespace {

Gtk::Widget *divider() {
  auto *line = Gtk::make_managed<Gtk::Box>();
  line->get_style_context()->add_class("quvo-divider");
  line->set_size_request(-1, 1);
  return line;
}

}  // namespace

ToolPanel::ToolPanel(const std::string &title, Gtk::Widget &body,
                     const std::vector<Gtk::Widget *> &actions, Options options)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), options_(std::move(options)) {
  auto *header = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  header->set_margin_start(24);
  header->set_margin_end(12);
  header->set_margin_top(12);
  header->set_margin_bottom(12);
  auto *heading = makeLabel(title, TextRole::HeadlineSmall);
  heading->get_accessible()->set_role(Atk::ROLE_HEADING);
  heading->set_valign(Gtk::ALIGN_CENTER);
  header->pack_start(*heading, Gtk::PACK_EXPAND_WIDGET);
  auto *icon = Gtk::make_managed<Gtk::Image>();
  icon->set_from_icon_name("window-close-symbolic", Gtk::ICON_SIZE_BUTTON);
  close_.add(*icon);
  close_.set_sensitive(options_.closable);
  close_.signal_clicked().connect([this] { close(); });
  // The tooltip and accessible name depend on the language, so they are set in the direction
  // callback and not once here.
  onDirection(close_, [this](bool arabic) {
    const std::string text(l10nFor(arabic).text(msg::kClose));
    close_.set_tooltip_text(text);
    close_.get_accessible()->set_name(text);
  });
  header->pack_end(close_, Gtk::PACK_SHRINK);
  pack_start(*header, Gtk::PACK_SHRINK);
  pack_start(*divider(), Gtk::PACK_SHRINK);
  pack_start(body, Gtk::PACK_EXPAND_WIDGET);
  if (!actions.empty()) {
    pack_start(*divider(), Gtk::PACK_SHRINK);
    // Actions stand in one line at the end of the reading direction, 8 apart. A plain box
    // mirrors itself in right-to-left text; a flow box there was given its narrowest width by
    // the height-for-width negotiation of the panel and stacked the actions one per line.
    auto *end = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    end->get_style_context()->add_class("quvo-dialog-actions");
    // This empty expanding box takes the free width and pushes the actions to the end.
    end->pack_start(*Gtk::make_managed<Gtk::Box>(), Gtk::PACK_EXPAND_WIDGET);
    for (Gtk::Widget *action : actions) {
      end->pack_start(*action, Gtk::PACK_SHRINK);
    }
    pack_start(*end, Gtk::PACK_SHRINK);
  }
  show_all();
}

ToolPanel *ToolPanel::open(Gtk::Widget &place, const std::string &title, Gtk::Widget &body,
                           const std::vector<Gtk::Widget *> &actions, Options options) {
  auto *overlay = ui::WindowOverlay::find(place);
  // The body and actions have not been packed anywhere at this point, so on nullptr they are still
  // the caller's to deal with.
  if (overlay == nullptr) {
    return nullptr;
  }
  ui::ModalOptions modal;
  modal.fillWindowWhenSmall = true;
  modal.maxWidth = options.maxWidth;
  modal.maxHeight = options.maxHeight;
  modal.margin = 24;
  // Escape follows the same option as the close button, or a panel that must stay open could still
  // be dismissed by key.
  modal.escapeDismisses = options.closable;
  modal.dismissOnOutsideClick = false;
  modal.initialFocus = options.initialFocus;
  auto *panel = Gtk::make_managed<ToolPanel>(title, body, actions, options);
  modal.onDismissed = [panel] {
    if (panel->options_.onClosed) {
      // The callback is moved out and cleared before it runs, so a second dismissal finds nothing
      // to call, and the local copy stays valid while it runs.
      auto closed = std::move(panel->options_.onClosed);
      panel->options_.onClosed = nullptr;
      closed();
    }
  };
  panel->layer_ = &overlay->showModal(*panel, std::move(modal));
  return panel;
}

void ToolPanel::close() {
  // layer_ is null for a panel built without open, and until showModal returns.
  if (!options_.closable || layer_ == nullptr) {
    return;
  }
  layer_->dismiss();
}

}  // namespace quvo::app
