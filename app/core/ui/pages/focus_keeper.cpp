/*
 * Carries the keyboard focus across rebuilds by widget name, as the widgets themselves may not
 * survive. One class works by scope, noting the name when made and searching when destroyed; the
 * other listens to the window's focus changes and restores on request.
 */
#include "app/core/ui/pages/focus_keeper.hpp"

#include <gtkmm/container.h>
#include <gtkmm/window.h>

namespace quvo::app {
namespace {

// GTK names unnamed widgets after their type; only names we gave are worth looking for.
bool given(const std::string &name) {
  // rfind from position 0 can match only at the start, so it acts as a prefix test.
  return !name.empty() && name.rfind("gtkmm__", 0) != 0 && name.rfind("Gtk", 0) != 0;
}

}  // namespace

FocusKeeper::FocusKeeper(Gtk::Widget &root) : root_(root) {
  if (auto *window = dynamic_cast<Gtk::Window *>(root.get_toplevel())) {
    Gtk::Widget *focus = window->get_focus();
    if (focus && (focus == &root || focus->is_ancestor(root))) {
      name_ = focus->get_name();
    }
  }
}

// `root` itself must outlive the keeper; only its contents may be replaced.
FocusKeeper::~FocusKeeper() {
  if (given(name_)) {
    FocusKeeper::focusNamed(root_, name_);
  }
}

bool FocusKeeper::focusNamed(Gtk::Widget &root, const std::string &name) {
  // A namesake that is hidden or insensitive is passed over and the depth-first search goes on.
  if (root.get_name() == name && root.get_can_focus() && root.is_sensitive() &&
      root.is_visible()) {
    root.grab_focus();
    return true;
  }
  if (auto *container = dynamic_cast<Gtk::Container *>(&root)) {
    for (Gtk::Widget *child : container->get_children()) {
      if (focusNamed(*child, name)) {
        return true;
      }
    }
  }
  return false;
}

FocusMemory::FocusMemory(Gtk::Widget &root) : root_(root) {
  realize_ = root_.signal_realize().connect([this] { follow(); });
  if (root_.get_realized()) {
    follow();
  }
}

FocusMemory::~FocusMemory() {
  realize_.disconnect();
  setFocus_.disconnect();
}

void FocusMemory::follow() {
  auto *window = dynamic_cast<Gtk::Window *>(root_.get_toplevel());
  if (window == nullptr) {
    return;
  }
  // Each realisation may be in a different window, so the former window's connection is dropped
  // first.
  setFocus_.disconnect();
  setFocus_ = window->signal_set_focus().connect([this](Gtk::Widget *focus) {
    // Null or outside focus does not overwrite the name, which leaves something to restore after a
    // loss.
    if (focus && focus->is_ancestor(root_) && given(focus->get_name())) {
      name_ = focus->get_name();
    }
  });
}

void FocusMemory::restoreIfLost() {
  auto *window = dynamic_cast<Gtk::Window *>(root_.get_toplevel());
  if (window == nullptr || !given(name_)) {
    return;
  }
  if (window->get_focus() == nullptr) {
    FocusKeeper::focusNamed(root_, name_);
  }
}

}  // namespace quvo::app
