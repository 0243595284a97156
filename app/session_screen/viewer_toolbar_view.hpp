#pragma once
// `ViewerToolbarView`: the wide layout's toolbar over the viewer's stage, as widgets over
// `ViewerTools`.
//
// Two forms stand over the stage as children of its overlay, each only as large as itself so
// the picture around them keeps its clicks: the shown bar, centred at the top, and the
// collapsed handle with the control button at the top start corner. Changing between them
// is a 160 ms cross-fade during which the outgoing form takes no clicks. The pointer or the
// keyboard focus inside either form keeps the bar shown; leaving starts the 4 s hide again.
// The forms rebuild on the next idle turn after a change, and only when what they show
// changed, so a button never goes away under its own click and the focus stays put.

#include <memory>
#include <vector>

#include <gtkmm/eventbox.h>
#include <gtkmm/overlay.h>
#include <gtkmm/revealer.h>
#include <sigc++/connection.h>

#include "app/session_screen/viewer_tool_buttons.hpp"
#include "platform/ui/subscription.hpp"

namespace quvo::app {

class SessionViewState;

class ViewerToolbarView {
 public:
  // Adds both forms to `overlay`; `stage` is the picture's widget, which starts below the bar
  // while the bar is pinned.
  ViewerToolbarView(SessionViewState &state, Gtk::Overlay &overlay, Gtk::Widget &stage);
  ~ViewerToolbarView();
  ViewerToolbarView(const ViewerToolbarView &) = delete;
  ViewerToolbarView &operator=(const ViewerToolbarView &) = delete;

  // Shows the bar and gives its first control the keyboard focus; false on the phone layout.
  bool focusToolbar();
  // Brings the forms up to date now instead of on the next idle turn.
  void refresh();

  // The widget names tests and tools look for.
  static constexpr const char *kBarName = "quvo-toolbar";
  static constexpr const char *kCollapsedName = "quvo-toolbar-collapsed";

 private:
  void later();
  void buildBar();
  void buildCollapsed();
  void showForm(Gtk::Revealer &revealer, Gtk::EventBox &holder, bool on, bool animate);
  void onCrossing(bool inside);
  void onFocusMoved();
  // Gives the bar's first control the focus once the bar is shown, when that was asked.
  void focusBar();
  bool onKey(GdkEventKey *event);

  SessionViewState &state_;
  Gtk::Widget &stage_;
  Gtk::Revealer *barRevealer_ = nullptr;
  Gtk::Revealer *collapsedRevealer_ = nullptr;
  Gtk::EventBox *barHolder_ = nullptr;
  Gtk::EventBox *collapsedHolder_ = nullptr;
  KeyedBox *bar_ = nullptr;
  KeyedBox *collapsed_ = nullptr;
  MoreMenu menu_;
  quvo::ui::Subscription toolsSubscription_;
  quvo::ui::Subscription stateSubscription_;
  quvo::ui::Subscription stageSubscription_;
  sigc::connection idle_;
  sigc::connection ticker_;
  bool pointerInside_ = false;
  bool focusInside_ = false;
  bool wasInside_ = false;
  // The keyboard focus came into the collapsed form: it moves on into the bar once shown.
  bool focusIntoBar_ = false;
  // The handlers this view put on widgets that may outlive it, cut when it goes.
  std::vector<sigc::connection> connections_;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace quvo::app
