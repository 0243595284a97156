#pragma once
// `PhoneDockView`: the phone layout's tools dock and control button over the viewer's stage,
// as widgets over `ViewerTools` and its `PhoneDock`.
//
// Three children of the stage's overlay: under everything a layer over the whole stage that,
// while the dock is open, closes it on a tap and lets nothing through; the dock column on the
// left or right edge, placed by the overlay from the dock's layout; and the control button
// centred near the bottom while control is not granted. The handle opens and closes the
// dock, drags it along the edge and across, and offers "Move to other edge" as its context
// menu (Shift+F10 or the menu key).

#include <memory>
#include <vector>

#include <gtkmm/button.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/image.h>
#include <gtkmm/menu.h>
#include <gtkmm/overlay.h>
#include <sigc++/connection.h>

#include "app/session_screen/stage_geometry.hpp"
#include "app/session_screen/viewer_tool_buttons.hpp"
#include "platform/ui/subscription.hpp"

namespace quvo::app {

class SessionViewState;

class PhoneDockView {
 public:
  PhoneDockView(SessionViewState &state, Gtk::Overlay &overlay);
  ~PhoneDockView();
  PhoneDockView(const PhoneDockView &) = delete;
  PhoneDockView &operator=(const PhoneDockView &) = delete;

  // Gives the handle the keyboard focus; false outside the phone layout.
  bool focusDock();
  void refresh();

  static constexpr const char *kName = "quvo-dock";
  static constexpr const char *kHandleName = "quvo-dock-handle";

 private:
  void later();
  void buildContent(const DockLayout &layout);
  void updateHandle(const DockLayout &layout);
  bool placeChild(Gtk::Widget *widget, Gdk::Rectangle &allocation);
  bool onHandlePress(GdkEventButton *event);
  bool onHandleMotion(GdkEventMotion *event);
  bool onHandleRelease(GdkEventButton *event);
  void onHandleClicked();
  bool onHandleMenu();
  [[nodiscard]] StageSize stageSize() const;

  SessionViewState &state_;
  Gtk::Overlay &overlay_;
  Gtk::EventBox *catcher_ = nullptr;
  Gtk::EventBox *column_ = nullptr;
  Gtk::Box *columnBox_ = nullptr;
  // What opens beside the handle; the handle itself stays, so a drag survives a rebuild.
  KeyedBox *content_ = nullptr;
  Gtk::Button *handle_ = nullptr;
  Gtk::Box *tab_ = nullptr;
  Gtk::Image *chevron_ = nullptr;
  KeyedBox *control_ = nullptr;
  std::unique_ptr<Gtk::Menu> handleMenu_;
  MoreMenu menu_;
  quvo::ui::Subscription toolsSubscription_;
  quvo::ui::Subscription stateSubscription_;
  quvo::ui::Subscription stageSubscription_;
  sigc::connection idle_;
  sigc::connection positionConnection_;
  sigc::connection sizeConnection_;
  // The handle's press: where the pointer was (screen coordinates), whether it moved far
  // enough to be a drag, and whether the click that ends it is to be ignored.
  bool pressed_ = false;
  bool dragging_ = false;
  bool swallowClick_ = false;
  double pressX_ = 0, pressY_ = 0, lastX_ = 0, lastY_ = 0;
  // The handlers this view put on widgets that may outlive it, cut when it goes.
  std::vector<sigc::connection> connections_;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace quvo::app
