#pragma once
// Finding things in a session screen's widget tree the way a person reads it: by the texts of
// its labels and buttons.

#include <functional>
#include <string>

#include <gtkmm/button.h>
#include <gtkmm/container.h>
#include <gtkmm/label.h>

namespace quvo::app::testing {

inline void walk(Gtk::Widget &root, const std::function<void(Gtk::Widget &)> &visit) {
  visit(root);
  if (auto *c = dynamic_cast<Gtk::Container *>(&root)) {
    for (Gtk::Widget *child : c->get_children()) {
      walk(*child, visit);
    }
  }
}

// A shown label holds `text`.
inline bool shows(Gtk::Widget &root, const std::string &text) {
  bool found = false;
  walk(root, [&](Gtk::Widget &w) {
    if (auto *label = dynamic_cast<Gtk::Label *>(&w);
        label && label->get_mapped() && label->get_text().find(text) != Glib::ustring::npos) {
      found = true;
    }
  });
  return found;
}

// The visible button whose label reads `text`, or begins with it when `text` ends in "(" (a
// countdown in the label).
inline Gtk::Button *buttonLabelled(Gtk::Widget &root, const std::string &text) {
  const bool prefix = !text.empty() && text.back() == '(';
  Gtk::Button *found = nullptr;
  walk(root, [&](Gtk::Widget &w) {
    auto *b = dynamic_cast<Gtk::Button *>(&w);
    if (b == nullptr || !b->get_mapped()) {
      return;
    }
    const std::string label = b->get_label();
    if (prefix ? label.rfind(text, 0) == 0 : label == text) {
      found = b;
    }
  });
  return found;
}

}  // namespace quvo::app::testing
