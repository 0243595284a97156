#include "platform/ui/gtk/modal_layer.hpp"

#include <algorithm>

#include <gdk/gdkkeysyms.h>

#include "platform/ui/gtk/window_overlay.hpp"

namespace quvo::ui {

ModalLayer::ModalLayer(Gtk::Widget &content, ModalOptions options)
    : options_(std::move(options)) {
  get_style_context()->add_class("quvo-scrim");
  set_visible_window(true);
  set_above_child(false);
  add_events(Gdk::BUTTON_PRESS_MASK | Gdk::KEY_PRESS_MASK);
  card_.get_style_context()->add_class("quvo-dialog");
  card_.set_visible_window(true);
  card_.add(content);
  content.show();
  bounds_.add(card_);
  add(bounds_);
  card_.show();
  bounds_.show();
  // Screen readers treat the card as a dialog.
  card_.get_accessible()->set_role(Atk::ROLE_DIALOG);
  fitTo(options_.maxWidth < 0 ? 1024 : options_.maxWidth + 2 * options_.margin, 768);
}

ModalLayer::~ModalLayer() = default;

void ModalLayer::fitTo(int windowWidth, int windowHeight) {
  const bool fills = options_.fillWindowWhenSmall &&
                     (windowWidth < WindowOverlay::kCompactWidth ||
                      windowHeight < WindowOverlay::kFillsScreenHeight);
  fills_ = fills;
  auto style = card_.get_style_context();
  if (fills) {
    style->add_class("quvo-dialog-full");
    bounds_.setMaxSize(-1, -1);
    bounds_.set_halign(Gtk::ALIGN_FILL);
    bounds_.set_valign(Gtk::ALIGN_FILL);
    bounds_.property_margin() = 0;
  } else {
    style->remove_class("quvo-dialog-full");
    // Never taller than the window: a long dialog scrolls inside its card instead of running
    // off the window's edges.
    const int room = windowHeight - 2 * options_.margin;
    const int maxHeight = options_.maxHeight < 0 ? room : std::min(options_.maxHeight, room);
    bounds_.setMaxSize(options_.maxWidth, std::max(1, maxHeight));
    bounds_.set_halign(Gtk::ALIGN_CENTER);
    bounds_.set_valign(Gtk::ALIGN_CENTER);
    bounds_.property_margin() = options_.margin;
  }
}

void ModalLayer::dismiss() {
  if (dismissed_) {
    return;
  }
  dismissed_ = true;
  // Copy first: the owner may delete this layer from the callback's caller.
  auto onDismissed = options_.onDismissed;
  auto closeRequested = closeRequested_;
  if (onDismissed) {
    onDismissed();
  }
  closeRequested.emit();
}

void ModalLayer::focusInitial() {
  if (options_.initialFocus && options_.initialFocus->get_can_focus()) {
    options_.initialFocus->grab_focus();
  } else {
    card_.child_focus(Gtk::DIR_TAB_FORWARD);
  }
}

bool ModalLayer::on_button_press_event(GdkEventButton *event) {
  if (event->type != GDK_BUTTON_PRESS || event->button != 1) {
    return true;
  }
  Gtk::Allocation cardArea = card_.get_allocation();
  int x = 0;
  int y = 0;
  // Event coordinates are relative to this layer's window.
  translate_coordinates(card_, static_cast<int>(event->x), static_cast<int>(event->y), x, y);
  const bool inside = x >= 0 && y >= 0 && x < cardArea.get_width() && y < cardArea.get_height();
  if (!inside && options_.dismissOnOutsideClick && !fills_) {
    dismiss();
  }
  // The layer swallows every click so nothing under the scrim reacts.
  return true;
}

bool ModalLayer::on_key_press_event(GdkEventKey *event) {
  if (Gtk::EventBox::on_key_press_event(event)) {
    return true;
  }
  if (event->keyval == GDK_KEY_Escape && options_.escapeDismisses) {
    dismiss();
    return true;
  }
  return false;
}

}  // namespace quvo::ui
