#pragma once
// The parts the viewer's toolbar and the phone tools dock share: a tool's icon button with
// its tooltip, badge and selected look; the control button; the connection dot; the more
// button with its menu; and a box that rebuilds its controls only when their description
// changed, keeping the keyboard focus on the same control.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/overlay.h>
#include <gtkmm/scrolledwindow.h>
#include <sigc++/connection.h>

#include "app/session_screen/viewer_tools.hpp"

namespace quvo::app {

class SessionViewState;

// The toolbar's stylesheet, added once for the screen.
void installViewerToolsStyle();

// The keyboard focus of the window that holds `place` lies inside `part`.
[[nodiscard]] bool focusInside(const Gtk::Widget &place, const Gtk::Widget &part);

// A box of controls rebuilt from a description only when its signature changes. Each control
// is added under a key; after a rebuild the control whose key had the focus takes it again.
class KeyedBox : public Gtk::Box {
 public:
  KeyedBox(Gtk::Orientation orientation, int spacing);

  // Runs `build` when `signature` differs from the last one; true when it did.
  bool update(const std::string &signature, const std::function<void()> &build);
  void add(const std::string &key, Gtk::Widget &widget, bool expand = false);
  // Keys a control that stands deeper inside one of the added widgets.
  void keep(const std::string &key, Gtk::Widget &widget) { keyed_[key] = &widget; }
  [[nodiscard]] Gtk::Widget *keyed(const std::string &key) const;

 private:
  std::string signature_;
  bool built_ = false;
  std::map<std::string, Gtk::Widget *> keyed_;
};

// A tool as an icon button: the label as tooltip and accessible name, the badge count when
// above 0, a highlighted background when selected, dimmed and insensitive without action.
// Pressing it runs `press` (by default the tool's own action).
Gtk::Button *toolButton(const ViewerTool &tool, std::function<void()> press = {});
// What of a tool its button shows; two tools with the same signature look the same.
[[nodiscard]] std::string toolSignature(const ViewerTool &tool);

// The control button in its form: the view-only pill with the elapsed time, the green
// "You have control" pill, or the request button.
Gtk::Widget *controlButtonView(ViewerTools &tools, const ControlButtonLook &look,
                               std::int64_t nowMs);
[[nodiscard]] std::string controlSignature(const ControlButtonLook &look, std::int64_t nowMs);

// The 9-pixel connection dot.
Gtk::Widget *connectionDotView(ConnectionDot dot);

// The more button: three dots, stacked in the dock (`vertical`), side by side in the toolbar;
// its badge shows the unread chat count.
Gtk::Button *moreButton(ViewerTools &tools, bool vertical);

// The more menu: every tool of the list, the phone layout's keyboard choice, a separator and
// "End session", on a card over the stage next to its more button. While it is open a layer
// under it takes every tap on the picture and only closes the menu; Escape closes it too.
// It follows the model's open flag and moves the keyboard focus in and back out.
class MoreMenu {
 public:
  // Adds the menu's layer and card to the stage's `overlay`; `beside` places the card next
  // to its button (the dock) instead of under it (the toolbar).
  MoreMenu(SessionViewState &state, Gtk::Overlay &overlay, bool beside);
  ~MoreMenu();
  MoreMenu(const MoreMenu &) = delete;
  MoreMenu &operator=(const MoreMenu &) = delete;

  // The button the menu opens from (after each rebuild of its row).
  void attach(Gtk::Button &button);
  void detach();
  // Opens, closes or refreshes the menu to match the model.
  void sync();

  static constexpr const char *kName = "quvo-more-menu";

 private:
  void rebuild();
  bool place(Gtk::Widget *widget, Gdk::Rectangle &allocation);

  SessionViewState &state_;
  Gtk::Overlay &overlay_;
  bool beside_;
  Gtk::EventBox *catcher_ = nullptr;
  Gtk::EventBox *card_ = nullptr;
  Gtk::ScrolledWindow *scroll_ = nullptr;
  KeyedBox *entries_ = nullptr;
  Gtk::Button *anchor_ = nullptr;
  bool shown_ = false;
  std::vector<sigc::connection> connections_;
};

}  // namespace quvo::app
