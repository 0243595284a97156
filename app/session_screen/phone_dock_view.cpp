/*
 * Puts the phone dock on the stage overlay as three layers: a catcher for taps beside the dock,
 * the column with its handle, and the control button. Changes in the tools, the session state, the
 * stage or the overlay's size lead to one idle `refresh`, which reads the state anew and updates
 * the widgets. Positions are not stored here: the overlay asks `placeChild` at each allocation,
 * which takes them from the dock layout. Pointer events on the handle go to the tools as drag
 * steps, or end as a click that opens or closes the dock.
 */
#include "app/session_screen/phone_dock_view.hpp"

#include <cmath>

#include <glibmm/main.h>
#include <gtkmm/menuitem.h>
#include <gtkmm/scrolledwindow.h>

#include "app/core/l10n.hpp"
#include "app/session_screen/session_view_model.hpp"
#include "app/session_screen/toolbar_messages.hpp"
#include "app/session_screen/viewer_stage_model.hpp"

namespace quvo::app {
namespace {

constexpr double kControlBottom = 18;
// A press that moves this far is a drag of the dock, not a tap on its handle.
constexpr double kDragSlop = 6;
constexpr int kTabHeight = 38;

// Rounds to the nearest pixel rather than cutting off, so 161.6 becomes 162.
int px(double value) { return static_cast<int>(std::lround(value)); }

}  // namespace

// The order of the `add_overlay` calls is the stacking order: the column comes after the catcher,
// so a press on the dock reaches the dock and not the catcher beneath it. The first `refresh`
// comes last, when all the widgets it touches exist.
PhoneDockView::PhoneDockView(SessionViewState &state, Gtk::Overlay &overlay)
    : state_(state), overlay_(overlay), menu_(state, overlay, true) {
  installViewerToolsStyle();

  // Under the dock: while it is open a tap anywhere on the picture closes it and goes no
  // further.
  catcher_ = Gtk::manage(new Gtk::EventBox());
  // Without a visible window the box takes events but paints nothing over the picture.
  catcher_->set_visible_window(false);
  // Keeps a `show_all` on the overlay from revealing the catcher; `refresh` alone decides when it
  // shows.
  catcher_->set_no_show_all(true);
  connections_.push_back(catcher_->signal_button_press_event().connect([this](GdkEventButton *) {
    if (state_.toolsOpen()) {
      state_.tools().toggleDock();
    }
    return true;
  }));
  catcher_->add_events(Gdk::BUTTON_PRESS_MASK | Gdk::TOUCH_MASK);
  // Only the start of a touch toggles the dock; the moves and the end of the same touch are just
  // consumed, so one tap acts once.
  connections_.push_back(catcher_->signal_touch_event().connect([this](GdkEventTouch *event) {
    if (event->type == GDK_TOUCH_BEGIN && state_.toolsOpen()) {
      state_.tools().toggleDock();
    }
    return true;
  }));
  overlay_.add_overlay(*catcher_);

  column_ = Gtk::manage(new Gtk::EventBox());
  column_->set_name(kName);
  column_->set_visible_window(false);
  column_->set_no_show_all(true);
  column_->get_style_context()->add_class("session-dock");
  columnBox_ = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  column_->add(*columnBox_);
  content_ = Gtk::manage(new KeyedBox(Gtk::ORIENTATION_VERTICAL, 0));
  columnBox_->pack_start(*content_, false, false);

  handle_ = Gtk::manage(new Gtk::Button());
  handle_->set_name(kHandleName);
  handle_->get_style_context()->add_class("session-dock-handle");
  handle_->set_relief(Gtk::RELIEF_NONE);
  handle_->set_size_request(48, 48);
  tab_ = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  tab_->get_style_context()->add_class("session-dock-tab");
  tab_->set_valign(Gtk::ALIGN_CENTER);
  chevron_ = Gtk::manage(new Gtk::Image("pan-down-symbolic", Gtk::ICON_SIZE_BUTTON));
  chevron_->set_valign(Gtk::ALIGN_CENTER);
  chevron_->set_vexpand(true);
  tab_->pack_start(*chevron_, true, true);
  handle_->add(*tab_);
  handle_->add_events(Gdk::BUTTON_MOTION_MASK);
  // The `false` connects these handlers ahead of the button's own, so a returned true can hold an
  // event back from it. Connected after, they could miss events the button has already handled.
  connections_.push_back(handle_->signal_button_press_event().connect(
      [this](GdkEventButton *event) { return onHandlePress(event); }, false));
  connections_.push_back(handle_->signal_motion_notify_event().connect(
      [this](GdkEventMotion *event) { return onHandleMotion(event); }, false));
  connections_.push_back(handle_->signal_button_release_event().connect(
      [this](GdkEventButton *event) { return onHandleRelease(event); }, false));
  // When the grab is lost the release may never arrive, so the drag is dropped here, without the
  // side change that `dockDragEnd` could bring.
  connections_.push_back(handle_->signal_grab_broken_event().connect([this](GdkEventGrabBroken *) {
    if (dragging_) {
      state_.tools().dockDragCancel();
    }
    pressed_ = dragging_ = false;
    return false;
  }));
  connections_.push_back(handle_->signal_clicked().connect([this] { onHandleClicked(); }));
  connections_.push_back(handle_->signal_popup_menu().connect([this] { return onHandleMenu(); }));
  // F6 hands the keyboard focus from the handle back to the overlay's main child, the stage.
  connections_.push_back(handle_->signal_key_press_event().connect(
      [this](GdkEventKey *event) {
        if (event->keyval == GDK_KEY_F6) {
          if (Gtk::Widget *stage = overlay_.get_child()) {
            stage->grab_focus();
          }
          return true;
        }
        return false;
      },
      false));
  columnBox_->pack_start(*handle_, false, false);
  overlay_.add_overlay(*column_);

  control_ = Gtk::manage(new KeyedBox(Gtk::ORIENTATION_HORIZONTAL, 0));
  control_->set_halign(Gtk::ALIGN_CENTER);
  control_->set_valign(Gtk::ALIGN_END);
  control_->set_margin_bottom(px(kControlBottom));
  control_->set_no_show_all(true);
  overlay_.add_overlay(*control_);

  // Connected ahead of the overlay's default placement, which would otherwise answer first and
  // leave `placeChild` unasked.
  positionConnection_ = overlay_.signal_get_child_position().connect(
      [this](Gtk::Widget *widget, Gdk::Rectangle &allocation) {
        return placeChild(widget, allocation);
      },
      false);
  // The work is put off to idle because showing, hiding or resizing children in the middle of an
  // allocation would upset the layout pass under way.
  sizeConnection_ = overlay_.signal_size_allocate().connect(
      [this](Gtk::Allocation &) { later(); });

  toolsSubscription_ = state_.tools().addListener([this] { later(); });
  stateSubscription_ = state_.addListener([this] { later(); });
  stageSubscription_ = state_.stage().addListener([this] { later(); });
  refresh();
}

// The overlay and the state are held by reference and can outlive this object, and the handlers
// capture `this`. Each connection, the pending idle call and the subscriptions are therefore cut
// before the members go.
PhoneDockView::~PhoneDockView() {
  for (sigc::connection &connection : connections_) {
    connection.disconnect();
  }
  idle_.disconnect();
  positionConnection_.disconnect();
  sizeConnection_.disconnect();
  toolsSubscription_ = {};
  stateSubscription_ = {};
  stageSubscription_ = {};
  menu_.detach();
  if (handleMenu_) {
    handleMenu_->popdown();
  }
}

// Several changes in one turn of the main loop share a single `refresh`: while a call is pending,
// further requests do nothing. Returning false makes the idle handler run once.
void PhoneDockView::later() {
  if (!idle_.connected()) {
    idle_ = Glib::signal_idle().connect([this] {
      refresh();
      return false;
    });
  }
}

StageSize PhoneDockView::stageSize() const {
  const Gtk::Allocation area = overlay_.get_allocation();
  return {static_cast<double>(std::max(0, area.get_width())),
          static_cast<double>(std::max(0, area.get_height()))};
}

// On a stage 360 wide a dock on the right gets x = 360 - 48 = 312, on the left 0. For other
// children, such as the control button, false leaves the placement to their alignment and margins.
bool PhoneDockView::placeChild(Gtk::Widget *widget, Gdk::Rectangle &allocation) {
  const StageSize stage = stageSize();
  if (widget == catcher_) {
    allocation = Gdk::Rectangle(0, 0, px(stage.width), px(stage.height));
    return true;
  }
  if (widget == column_) {
    const DockLayout layout = state_.tools().dockLayout(stage);
    const int width = px(layout.width);
    allocation = Gdk::Rectangle(layout.right ? px(stage.width) - width : 0, px(layout.top), width,
                                px(layout.columnHeight));
    return true;
  }
  return false;
}

void PhoneDockView::refresh() {
  // A direct call does the work of a pending idle one, so that one is dropped.
  idle_.disconnect();
  ViewerTools &tools = state_.tools();
  // Outside the phone layout all three layers are hidden and the menu lets go of its button.
  if (!tools.phone()) {
    catcher_->hide();
    column_->hide();
    control_->hide();
    menu_.detach();
    return;
  }
  const DockLayout layout = tools.dockLayout(stageSize());
  catcher_->set_visible(state_.toolsOpen());
  buildContent(layout);
  updateHandle(layout);
  column_->show();
  columnBox_->show();
  handle_->show_all();
  column_->queue_resize();

  const ControlButtonLook look = tools.controlButton();
  const bool showControl = look.form != ControlForm::Granted && !state_.composerOpen();
  // The time is read once, so the signature and the button built for it agree.
  const std::int64_t now = state_.nowMs();
  control_->update(showControl ? controlSignature(look, now) : "-", [&] {
    if (showControl) {
      control_->add("control", *controlButtonView(tools, look, now));
    }
  });
  control_->set_visible(showControl);
  menu_.sync();
}

// The signature sums up what the opened part shows. Open by 288 with tools, a more box of 48, on
// the right, badge 2 and the menu closed, it starts "288T48R|2", followed by the signature of each
// tool. The handle is not part of this box, so rebuilding the content leaves it, and a drag on it,
// alone.
void PhoneDockView::buildContent(const DockLayout &layout) {
  ViewerTools &tools = state_.tools();
  std::vector<ViewerTool> list = layout.showTools ? tools.dockTools() : std::vector<ViewerTool>{};
  std::string signature = std::to_string(px(layout.open)) + (layout.showTools ? "T" : "-") +
                          std::to_string(px(layout.moreBox)) + (layout.right ? "R" : "L") +
                          "|" + std::to_string(tools.moreBadge()) +
                          (tools.moreMenuOpen() ? "o" : "");
  for (const ViewerTool &tool : list) {
    signature += toolSignature(tool);
  }
  content_->update(signature, [&] {
    if (layout.open <= 0) {
      menu_.detach();
      return;
    }
    if (layout.showTools) {
      auto *scroll = Gtk::manage(new Gtk::ScrolledWindow());
      scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
      // The more button keeps its place below the scrolling tools. With 6 tools and a travel of
      // 200 the dock opens by 200, which leaves 152 for 288 pixels of tools, and the rest is
      // reached by scrolling.
      scroll->set_size_request(px(layout.width), px(layout.open - layout.moreBox));
      auto *tools_column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
      for (const ViewerTool &tool : list) {
        Gtk::Button *button = toolButton(tool);
        button->set_size_request(48, 48);
        tools_column->pack_start(*button, false, false);
        content_->keep("tool:" + std::to_string(static_cast<int>(tool.id)), *button);
      }
      scroll->add(*tools_column);
      content_->add("", *scroll);
    }
    Gtk::Button *more = moreButton(tools, true);
    more->set_size_request(px(layout.width), px(layout.moreBox));
    content_->add("more", *more);
    // The menu is tied to the more button just built, as the builder makes a new one each time it
    // runs.
    menu_.attach(*more);
  });
  if (layout.open > 0) {
    content_->show();
  } else {
    content_->hide();
  }
  // The opened part stands above the handle when the dock opens upwards.
  columnBox_->reorder_child(*content_, layout.opensUp ? 0 : 1);
  columnBox_->get_style_context()->remove_class("session-dock-open");
  if (layout.open > 0) {
    columnBox_->get_style_context()->add_class("session-dock-open");
  }
}

void PhoneDockView::updateHandle(const DockLayout &layout) {
  const bool open = state_.toolsOpen();
  chevron_->set_from_icon_name(layout.chevronDown ? "pan-down-symbolic" : "pan-up-symbolic",
                               Gtk::ICON_SIZE_BUTTON);
  // Only the drawn tab narrows to 24 while closed; the button around it still asks for 48 by 48,
  // so the target to hit stays the same.
  tab_->set_size_request(open ? 48 : 24, kTabHeight);
  // Against the dock's physical edge, whichever way the text reads.
  const bool rtl = tab_->get_direction() == Gtk::TEXT_DIR_RTL;
  // GTK swaps start and end in right-to-left text, so the two flags are compared: right edge with
  // left-to-right gives END, right edge with right-to-left gives START, and both mean the physical
  // right.
  tab_->set_halign(layout.right != rtl ? Gtk::ALIGN_END : Gtk::ALIGN_START);
  const std::string tooltip = state_.tools().dockHandleTooltip();
  handle_->set_tooltip_text(tooltip);
  handle_->get_accessible()->set_name(tooltip);
}

// Positions are taken in root coordinates because the handle moves along with the drag, which
// would shift coordinates relative to it. The primary press returns false so that the button still
// sees it and can emit its click.
bool PhoneDockView::onHandlePress(GdkEventButton *event) {
  if (event->button == 3 && event->type == GDK_BUTTON_PRESS) {
    return onHandleMenu();
  }
  if (event->button == 1 && event->type == GDK_BUTTON_PRESS) {
    pressed_ = true;
    dragging_ = false;
    pressX_ = lastX_ = event->x_root;
    pressY_ = lastY_ = event->y_root;
  }
  return false;
}

bool PhoneDockView::onHandleMotion(GdkEventMotion *event) {
  if (!pressed_) {
    return false;
  }
  ViewerTools &tools = state_.tools();
  if (!dragging_) {
    // A move of (3, 4) is 5 pixels long and still counts as a tap; (6, 0) reaches the limit and
    // starts the drag.
    if (std::hypot(event->x_root - pressX_, event->y_root - pressY_) < kDragSlop) {
      return true;
    }
    dragging_ = true;
    tools.dockDragStart();
    // The first step is counted from the press, so the distance used up by the threshold is not
    // lost.
    lastX_ = pressX_;
    lastY_ = pressY_;
  }
  tools.dockDragMove(stageSize(), {event->x_root - lastX_, event->y_root - lastY_});
  lastX_ = event->x_root;
  lastY_ = event->y_root;
  // Makes the overlay ask `placeChild` again, which now finds the moved height.
  column_->queue_resize();
  return true;
}

bool PhoneDockView::onHandleRelease(GdkEventButton *event) {
  if (event->button != 1 || !pressed_) {
    return false;
  }
  pressed_ = false;
  if (dragging_) {
    dragging_ = false;
    // The release goes on to the button, which may then emit a click; the flag has to be set
    // before that, or the end of a drag would also toggle the dock.
    swallowClick_ = true;
    state_.tools().dockDragEnd(stageSize());
  }
  return false;
}

void PhoneDockView::onHandleClicked() {
  if (swallowClick_) {
    // The press was a drag of the dock.
    swallowClick_ = false;
    return;
  }
  state_.tools().toggleDock();
}

bool PhoneDockView::onHandleMenu() {
  // The member keeps the menu alive after this method returns, since the popup does not block;
  // opening it again replaces the earlier menu.
  handleMenu_ = std::make_unique<Gtk::Menu>();
  auto *item = Gtk::manage(
      new Gtk::MenuItem(std::string(state_.l10n()(msg::tools::kMoveToOtherEdge))));
  item->signal_activate().connect([this] { state_.tools().moveDockToOtherEdge(); });
  handleMenu_->append(*item);
  handleMenu_->show_all();
  handleMenu_->attach_to_widget(*handle_);
  handleMenu_->popup_at_widget(handle_, Gdk::GRAVITY_CENTER, Gdk::GRAVITY_CENTER, nullptr);
  return true;
}

bool PhoneDockView::focusDock() {
  if (!state_.tools().phone()) {
    return false;
  }
  // Brings the widgets up to date first, as a column still hidden from another layout could not
  // take the focus. Outside the phone layout the result is false and the focus stays where it is.
  refresh();
  handle_->grab_focus();
  return true;
}

}  // namespace quvo::app
