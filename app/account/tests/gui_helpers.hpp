#pragma once
// Widget-tree helpers for the account views' tests: find a widget, press a button, type,
// draw the window into a PNG file.

#include <filesystem>
#include <functional>
#include <string>

#include <gtkmm/button.h>
#include <gtkmm/container.h>
#include <gtkmm/entry.h>
#include <gtkmm/offscreenwindow.h>

namespace quvo::app::testing {

inline void walk(Gtk::Widget &widget, const std::function<void(Gtk::Widget &)> &visit) {
  visit(widget);
  if (auto *container = dynamic_cast<Gtk::Container *>(&widget)) {
    for (Gtk::Widget *child : container->get_children()) {
      walk(*child, visit);
    }
  }
}

template <typename T>
T *findWidget(Gtk::Widget &root, const std::function<bool(T &)> &match = [](T &) { return true; }) {
  T *found = nullptr;
  walk(root, [&](Gtk::Widget &w) {
    if (auto *t = dynamic_cast<T *>(&w); t && !found && match(*t)) {
      found = t;
    }
  });
  return found;
}

inline Gtk::Button *buttonLabelled(Gtk::Widget &root, const std::string &label) {
  return findWidget<Gtk::Button>(root, [&](Gtk::Button &b) { return b.get_label() == label && b.is_visible(); });
}

inline std::string snapshotDir() {
  const std::string dir = std::string(QUVO_BINARY_DIR) + "/snapshots/account";
  std::filesystem::create_directories(dir);
  return dir;
}

inline std::string saveSnapshot(Gtk::OffscreenWindow &window, const std::string &name) {
  auto pixbuf = window.get_pixbuf();
  const std::string path = snapshotDir() + "/" + name + ".png";
  if (pixbuf) {
    pixbuf->save(path, "png");
  }
  return path;
}

}  // namespace quvo::app::testing
