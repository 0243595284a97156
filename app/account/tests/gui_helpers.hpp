#pragma once
// Widget-tree helpers for the account views' tests: find a widget, press a button, type,
// draw the window into a PNG file.

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtkmm/button.h>
#include <gtkmm/container.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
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

// The texts a person sees under `root`, in tree order: every drawn label (a button's label is
// one too).
inline std::vector<std::string> shownTexts(Gtk::Widget &root) {
  std::vector<std::string> out;
  walk(root, [&](Gtk::Widget &w) {
    if (!w.get_is_drawable()) {
      return;
    }
    if (auto *label = dynamic_cast<Gtk::Label *>(&w)) {
      out.push_back(label->get_text());
    }
  });
  return out;
}

inline bool shows(Gtk::Widget &root, const std::string &text) {
  const std::vector<std::string> all = shownTexts(root);
  return std::find(all.begin(), all.end(), text) != all.end();
}

// The widget lies wholly inside `outer`'s allocation (both drawn).
inline bool inside(Gtk::Widget &widget, Gtk::Widget &outer) {
  int x = 0;
  int y = 0;
  if (!widget.get_is_drawable() || !widget.translate_coordinates(outer, 0, 0, x, y)) {
    return false;
  }
  const Gtk::Allocation own = widget.get_allocation();
  const Gtk::Allocation box = outer.get_allocation();
  return x >= 0 && y >= 0 && own.get_width() > 0 && own.get_height() > 0 &&
         x + own.get_width() <= box.get_width() && y + own.get_height() <= box.get_height();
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
