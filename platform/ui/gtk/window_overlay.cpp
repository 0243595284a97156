/*
 * Keeps the open dialogs in `modals_`, ordered bottom to top, beside the overlay's own list of
 * children. Opening a layer pushes it at the back and closing one erases it; both then rebuild the
 * focus chain from whatever is at the back. The widget focused before the first dialog is
 * remembered until the last one closes.
 */
#include "platform/ui/gtk/window_overlay.hpp"

#include <algorithm>

#include <gtkmm/window.h>

namespace quvo::ui {

WindowOverlay::WindowOverlay() {
  g_weak_ref_init(&focusBeforeModal_, nullptr);
  get_style_context()->add_class("quvo-window");
  add_overlay(notices_);
  // Without pass-through, the notice's area would swallow clicks meant for the content under it.
  set_overlay_pass_through(notices_, true);
  notices_.show();
}

WindowOverlay::~WindowOverlay() {
  // `modals_` owns the layers, so they leave the container before the vector frees them.
  for (auto &layer : modals_) {
    Gtk::Container::remove(*layer);
  }
  g_weak_ref_clear(&focusBeforeModal_);
}

WindowOverlay *WindowOverlay::find(const Gtk::Widget &widget) {
  for (const Gtk::Widget *w = &widget; w != nullptr; w = w->get_parent()) {
    if (auto *overlay = dynamic_cast<const WindowOverlay *>(w)) {
      return const_cast<WindowOverlay *>(overlay);
    }
  }
  return nullptr;
}

void WindowOverlay::setContent(Gtk::Widget &content) {
  // The overlay takes a single main child, so the old one has to go before `add`.
  if (content_) {
    remove();
  }
  content_ = &content;
  add(content);
  content.show();
}

ModalLayer &WindowOverlay::showModal(Gtk::Widget &content, ModalOptions options) {
  // Only the first dialog saves the focus: with one already open, the focused widget may lie
  // inside that dialog, which would be the wrong place to return to.
  if (modals_.empty()) {
    if (auto *window = dynamic_cast<Gtk::Window *>(get_toplevel())) {
      Gtk::Widget *focus = window->get_focus();
      g_weak_ref_set(&focusBeforeModal_, focus ? focus->gobj() : nullptr);
    }
  }
  auto layer = std::make_unique<ModalLayer>(content, std::move(options));
  ModalLayer &ref = *layer;
  ref.signalCloseRequested().connect([this, &ref] { closeModal(ref); });
  add_overlay(ref);
  // The notice stays above every dialog.
  reorder_overlay(notices_, -1);
  modals_.push_back(std::move(layer));
  const Gtk::Allocation area = get_allocation();
  // GTK reports a 1x1 allocation before the first layout; `on_size_allocate` then does the fitting
  // later.
  if (area.get_width() > 1) {
    ref.fitTo(area.get_width(), area.get_height());
  }
  ref.show();
  restoreFocusChain();
  ref.focusInitial();
  return ref;
}

void WindowOverlay::closeModal(ModalLayer &layer) {
  // A layer that was closed but still awaits its idle deletion is not found here, so it cannot be
  // deleted twice.
  auto it = std::find_if(modals_.begin(), modals_.end(),
                         [&layer](const auto &m) { return m.get() == &layer; });
  if (it == modals_.end()) {
    return;
  }
  std::unique_ptr<ModalLayer> closing = std::move(*it);
  modals_.erase(it);
  Gtk::Container::remove(*closing);
  restoreFocusChain();
  if (!modals_.empty()) {
    modals_.back()->focusInitial();
  } else if (auto *previous = static_cast<GtkWidget *>(g_weak_ref_get(&focusBeforeModal_))) {
    // The saved widget may still live but have left this overlay. `g_weak_ref_get` returned a
    // strong reference, which the unref below gives back.
    if (gtk_widget_is_ancestor(previous, GTK_WIDGET(gobj()))) {
      gtk_widget_grab_focus(previous);
    }
    g_object_unref(previous);
  }
  if (modals_.empty()) {
    g_weak_ref_set(&focusBeforeModal_, nullptr);
  }
  // The layer may be the caller of this function (its dismissal); free it once the
  // handler has returned.
  auto *raw = closing.release();
  Glib::signal_idle().connect_once([raw] { delete raw; });
}

ModalLayer *WindowOverlay::topModal() const {
  return modals_.empty() ? nullptr : modals_.back().get();
}

void WindowOverlay::showNotice(const std::string &text) {
  notices_.display(text);
}

void WindowOverlay::on_size_allocate(Gtk::Allocation &allocation) {
  // Layers are fitted first because the base call then hands the overlay's children their
  // allocations.
  for (auto &layer : modals_) {
    layer->fitTo(allocation.get_width(), allocation.get_height());
  }
  Gtk::Overlay::on_size_allocate(allocation);
}

void WindowOverlay::restoreFocusChain() {
  // Keyboard focus stays inside the top dialog; without one the focus moves freely.
  if (modals_.empty()) {
    unset_focus_chain();
    return;
  }
  std::vector<Gtk::Widget *> chain{modals_.back().get()};
  set_focus_chain(chain);
}

}  // namespace quvo::ui
