#pragma once
// Keeps the keyboard focus in place across a rebuild of a widget tree: before the old tree
// goes, `remember` notes which control had the focus (the widget itself, for one that is kept
// and moved into the new tree, and its widget name when it was given one, else its label);
// after the new tree is in place, `restore` focuses that widget again, or the new control that
// answers to the same note. A screen that rebuilds on every change of its model then does not
// throw the keyboard user back to the start of the window.

#include <string>

#include <glib-object.h>
#include <gtkmm/widget.h>

namespace quvo::ui {

class FocusMemory {
 public:
  FocusMemory();
  ~FocusMemory();
  FocusMemory(const FocusMemory &) = delete;
  FocusMemory &operator=(const FocusMemory &) = delete;

  // Notes the focused widget when it lies inside `root`; forgets any earlier note otherwise.
  void remember(Gtk::Widget &root);
  // Focuses the widget inside `root` that matches the note, when there was one and nothing
  // else took the focus meanwhile. True when it did.
  bool restore(Gtk::Widget &root);
  void clear();

  // The note for one widget: "#" and its name, or "=" and its label; empty when it has neither.
  [[nodiscard]] static std::string keyOf(Gtk::Widget &widget);

 private:
  std::string key_;
  // Weak: a widget that went with the old tree is not touched.
  GWeakRef widget_;
};

}  // namespace quvo::ui
