#pragma once
// Keeps the keyboard in place while a part of a page is rebuilt: made before the rebuild, it
// notes the widget name of the focused widget inside `root`; when it goes, it gives the focus
// to the widget of that name in the new tree, if one can take it. Widgets that should keep
// the focus across rebuilds carry stable names (`set_name`).

#include <string>

#include <gtkmm/widget.h>
#include <sigc++/connection.h>

namespace quvo::app {

class FocusKeeper {
 public:
  explicit FocusKeeper(Gtk::Widget &root);
  ~FocusKeeper();
  FocusKeeper(const FocusKeeper &) = delete;
  FocusKeeper &operator=(const FocusKeeper &) = delete;

  // Finds a focusable, sensitive widget named `name` under `root` and focuses it.
  static bool focusNamed(Gtk::Widget &root, const std::string &name);

 private:
  Gtk::Widget &root_;
  std::string name_;
};

// Remembers the named widget that last had the keyboard inside `root`, so a part rebuilt after
// its window took the focus away (the shell moving the page between trees on a language switch)
// can give it back. It follows the window `root` is in from `root`'s realisation on.
class FocusMemory {
 public:
  explicit FocusMemory(Gtk::Widget &root);
  ~FocusMemory();
  FocusMemory(const FocusMemory &) = delete;
  FocusMemory &operator=(const FocusMemory &) = delete;

  [[nodiscard]] const std::string &last() const { return name_; }
  // Focuses the remembered widget when the window's focus is nowhere (or outside any widget).
  void restoreIfLost();

 private:
  void follow();

  Gtk::Widget &root_;
  std::string name_;
  sigc::connection realize_;
  sigc::connection setFocus_;
};

}  // namespace quvo::app
