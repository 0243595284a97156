/*
 * Carries the keyboard focus over a rebuild with two notes, a weak reference to the focused widget
 * and a text key for it. `remember` fills both before the old tree goes; `restore` uses them up,
 * trying the widget itself first and then searching the new tree for its key. Neither is applied
 * while another mapped widget holds the focus.
 */
#include "platform/ui/gtk/focus_memory.hpp"

#include <functional>

#include <gtk/gtk.h>

#include <gtkmm/button.h>
#include <gtkmm/container.h>
#include <gtkmm/expander.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

namespace quvo::ui {
namespace {

Gtk::Widget *focusedIn(Gtk::Widget &root) {
  auto *window = dynamic_cast<Gtk::Window *>(root.get_toplevel());
  Gtk::Widget *focus = window != nullptr ? window->get_focus() : nullptr;
  if (focus == nullptr || (focus != &root && !focus->is_ancestor(root))) {
    return nullptr;
  }
  return focus;
}

// Searches depth first, a parent before its children, and the first match wins, so of two buttons
// with one label the earlier gets the focus. The key must not be empty, or it would match a
// focusable widget that has neither name nor label.
Gtk::Widget *find(Gtk::Widget &widget, const std::string &key) {
  if (widget.get_visible() && widget.is_sensitive() && widget.get_can_focus() && FocusMemory::keyOf(widget) == key) {
    return &widget;
  }
  if (auto *container = dynamic_cast<Gtk::Container *>(&widget)) {
    for (Gtk::Widget *child : container->get_children()) {
      if (Gtk::Widget *found = find(*child, key)) {
        return found;
      }
    }
  }
  return nullptr;
}

}  // namespace

// The prefixes keep a widget named "Save" apart from one labelled "Save".
std::string FocusMemory::keyOf(Gtk::Widget &widget) {
  const std::string name = widget.get_name();
  // A widget that was never named answers with its type's name.
  if (!name.empty() && name != G_OBJECT_TYPE_NAME(widget.gobj())) {
    return "#" + name;
  }
  if (auto *expander = dynamic_cast<Gtk::Expander *>(&widget)) {
    if (auto *label = dynamic_cast<Gtk::Label *>(expander->get_label_widget())) {
      return "=" + label->get_text();
    }
  }
  if (auto *button = dynamic_cast<Gtk::Button *>(&widget)) {
    if (!button->get_label().empty()) {
      return "=" + button->get_label();
    }
    if (auto *label = dynamic_cast<Gtk::Label *>(button->get_child())) {
      return "=" + label->get_text();
    }
  }
  return {};
}

// GLib needs a weak reference initialised before use and cleared before its memory goes, and it
// must stay at one address, so the class cannot be copied.
FocusMemory::FocusMemory() { g_weak_ref_init(&widget_, nullptr); }

FocusMemory::~FocusMemory() { g_weak_ref_clear(&widget_); }

void FocusMemory::clear() {
  key_.clear();
  g_weak_ref_set(&widget_, nullptr);
}

void FocusMemory::remember(Gtk::Widget &root) {
  Gtk::Widget *focus = focusedIn(root);
  key_ = focus != nullptr ? keyOf(*focus) : std::string();
  g_weak_ref_set(&widget_, focus != nullptr ? focus->gobj() : nullptr);
}

bool FocusMemory::restore(Gtk::Widget &root) {
  // Copies the key and takes a strong reference before `clear` wipes both, so a note serves one
  // restore at most.
  const std::string key = key_;
  auto *kept = static_cast<GtkWidget *>(g_weak_ref_get(&widget_));
  clear();
  auto *window = dynamic_cast<Gtk::Window *>(root.get_toplevel());
  // Focus left on an unmapped widget, such as one in a removed tree, counts as free.
  const bool free = window != nullptr && (window->get_focus() == nullptr || !window->get_focus()->get_mapped());
  if (kept != nullptr) {
    const bool moved = free && gtk_widget_is_ancestor(kept, root.gobj()) && gtk_widget_get_visible(kept) &&
                       gtk_widget_is_sensitive(kept);
    if (moved && GTK_IS_ENTRY(kept)) {
      // The text and the cursor stay as the user left them.
      gtk_entry_grab_focus_without_selecting(GTK_ENTRY(kept));
    } else if (moved) {
      gtk_widget_grab_focus(kept);
    }
    // Gives back the reference taken by `g_weak_ref_get`, whether or not the widget got the focus.
    g_object_unref(kept);
    if (moved) {
      return true;
    }
  }
  if (key.empty() || !free) {
    return false;
  }
  if (Gtk::Widget *match = find(root, key)) {
    match->grab_focus();
    return true;
  }
  return false;
}

}  // namespace quvo::ui
