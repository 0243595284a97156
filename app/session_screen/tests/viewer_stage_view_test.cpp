// The viewer's stage as a real widget: synthesized GDK events on the widget named
// "quvo-stage" inside the session page reach the scripted session as input messages.

#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include "app/core/ui/tests/gui_env.hpp"
#include "app/session_screen/session_view.hpp"
#include "app/session_screen/tests/fake_screen_session.hpp"
#include "app/session_screen/viewer_stage_view.hpp"

namespace quvo::app {
namespace {

using testing::FakeScreenSession;

// Searches depth first and tests the root itself before its children. Returns null when nothing
// has the name, which lets the caller poll while the page is still being built.
Gtk::Widget *findNamed(Gtk::Widget &root, const std::string &name) {
  if (root.get_name() == name) {
    return &root;
  }
  if (auto *container = dynamic_cast<Gtk::Container *>(&root)) {
    for (Gtk::Widget *child : container->get_children()) {
      if (Gtk::Widget *found = findNamed(*child, name)) {
        return found;
      }
    }
  }
  return nullptr;
}

// The first mapped widget of type W under `root` that `match` accepts.
template <typename W>
W *findMapped(Gtk::Widget &root, const std::function<bool(W &)> &match) {
  // Being mapped is part of the match, so a widget that is still in the tree but hidden counts as
  // absent. The search still goes through unmapped containers.
  if (auto *widget = dynamic_cast<W *>(&root); widget != nullptr && root.get_mapped() &&
                                                match(*widget)) {
    return widget;
  }
  if (auto *container = dynamic_cast<Gtk::Container *>(&root)) {
    for (Gtk::Widget *child : container->get_children()) {
      if (W *found = findMapped<W>(*child, match)) {
        return found;
      }
    }
  }
  return nullptr;
}

// Shows a real session page in a window and feeds hand-made GDK events to its stage, so the path
// from event to message is covered as well as the model.
class ViewerStageViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from SetUp and the test body is not run, so no GTK object is created
    // without a display.
    if (!testing::gtkReady()) {
      GTEST_SKIP() << "no display";
    }
    session.hostingValue = false;
    session.statusValue = "Connected";
    session.hasPictureValue = true;
    session.readyValue = true;
    session.connectedValue = true;
    session.controlValue = true;
    session.canSendInputValue = true;
    session.peerPlatformValue = "linux";
    session.pictureWidthValue = 1600;
    session.pictureHeightValue = 900;
    session.selectedDisplayValue = 0;
    window = std::make_unique<Gtk::Window>();
    window->set_default_size(960, 540);
    page = std::make_unique<SessionView>(session, SessionViewFields{});
    window->add(*page);
    window->show_all();
    // Waits until the stage is mapped and laid out. Events need its GDK window, and the tests work
    // out their positions from its allocated size.
    ASSERT_TRUE(testing::iterateUntil([this] {
      stage = findNamed(*page, ViewerStageView::kName);
      return stage != nullptr && stage->get_allocated_width() > 100 && stage->get_mapped();
    }));
    testing::settle();
    // Clears what the page sent while it was being shown.
    session.sent.clear();
  }

  // Also runs after a skipped SetUp, where both pointers are empty and reset() does nothing. The
  // page goes before the window that contains it.
  void TearDown() override {
    page.reset();
    window.reset();
  }

  // Makes an event aimed at the stage's own window. The caller fills in the rest and passes it to
  // deliver(), which frees it.
  GdkEvent *newEvent(GdkEventType type) {
    GdkEvent *event = gdk_event_new(type);
    GdkWindow *gdkWindow = stage->get_window()->gobj();
    // gdk_event_free() gives up a reference to the window, so the event needs one of its own.
    // Without it each event would take away a reference held by the widget.
    event->any.window = GDK_WINDOW(g_object_ref(gdkWindow));
    GdkSeat *seat = gdk_display_get_default_seat(gdk_display_get_default());
    // Key events come from the keyboard device; the other kinds made here, focus changes included,
    // are given the pointer.
    GdkDevice *device = type == GDK_KEY_PRESS || type == GDK_KEY_RELEASE
                            ? gdk_seat_get_keyboard(seat)
                            : gdk_seat_get_pointer(seat);
    gdk_event_set_device(event, device);
    return event;
  }

  // Hands the event straight to the stage and runs its handlers before returning, so results can
  // be checked without turning the main loop. The event must not be used afterwards.
  void deliver(GdkEvent *event) {
    gtk_widget_event(stage->gobj(), event);
    gdk_event_free(event);
  }

  // GDK's state mask describes the buttons held before the event. A release therefore includes its
  // own button, while a first press passes 0.
  void button(GdkEventType type, guint number, double x, double y, guint state = 0) {
    GdkEvent *event = newEvent(type);
    event->button.button = number;
    event->button.x = x;
    event->button.y = y;
    event->button.state = state;
    deliver(event);
  }

  // Sets just the hardware keycode and leaves the key value empty, so a name in the result must
  // come from the key's position.
  void key(GdkEventType type, guint16 hardwareKeycode) {
    GdkEvent *event = newEvent(type);
    event->key.hardware_keycode = hardwareKeycode;
    deliver(event);
  }

  std::vector<std::string> sent() {
    std::vector<std::string> out;
    for (const auto &m : session.sent) {
      std::string text = m.value("type", "");
      if (m.contains("action")) {
        text += " " + m["action"].get<std::string>();
      }
      if (m.contains("phase")) {
        text += " " + m["phase"].get<std::string>() + " b" + std::to_string(m["button"].get<int>());
        char where[48];
        // Two decimals absorb the small differences that come from working with the allocated
        // pixel size.
        std::snprintf(where, sizeof where, " %.2f,%.2f", m["x"].get<double>(),
                      m["y"].get<double>());
        text += where;
      }
      if (m.contains("key")) {
        text += " " + m["key"].get<std::string>() + (m["down"].get<bool>() ? " down" : " up");
      }
      out.push_back(text);
    }
    session.sent.clear();
    return out;
  }

  FakeScreenSession session;
  std::unique_ptr<Gtk::Window> window;
  std::unique_ptr<SessionView> page;
  // Owned by the page and found again in each SetUp; it must not be used once the page is gone.
  Gtk::Widget *stage = nullptr;
};

// Clicks once with the left button, then overlaps the right and left ones. The whole overlap must
// come out as a single press and release.
TEST_F(ViewerStageViewTest, AClickOnTheStageSendsTheHostAPressAndARelease) {
  const double w = stage->get_allocated_width();
  const double h = stage->get_allocated_height();
  button(GDK_BUTTON_PRESS, 1, w / 2, h / 2);
  button(GDK_BUTTON_RELEASE, 1, w / 2, h / 2, GDK_BUTTON1_MASK);
  EXPECT_EQ(sent(), (std::vector<std::string>{"input pointer down b0 0.50,0.50",
                                              "input pointer up b0 0.50,0.50"}));
  // The right button alone is button 1; a second button while one is held joins the press.
  button(GDK_BUTTON_PRESS, 3, w / 4, h / 2);
  button(GDK_BUTTON_PRESS, 1, w / 4, h / 2, GDK_BUTTON3_MASK);
  button(GDK_BUTTON_RELEASE, 1, w / 4, h / 2, GDK_BUTTON3_MASK | GDK_BUTTON1_MASK);
  // The left button's release just before sent nothing, since the right one was still down. This
  // one ends the press, which makes two messages for four events.
  button(GDK_BUTTON_RELEASE, 3, w / 4, h / 2, GDK_BUTTON3_MASK);
  const auto lines = sent();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("input pointer down b1", 0), 0u);
  EXPECT_EQ(lines[1].rfind("input pointer up b1", 0), 0u);
}

// Checks key names, auto-repeat and the order in which held keys are let go, through the widget's
// own key and focus handlers.
TEST_F(ViewerStageViewTest, KeysGoByPositionAndLosingTheFocusReleasesThem) {
  // Several test programs share the display and no window manager hands out focus, so the
  // window is told it is the active one, then the events follow without a loop turn between.
  testing::settle();
  GdkEvent *active = gdk_event_new(GDK_FOCUS_CHANGE);
  active->focus_change.window = GDK_WINDOW(g_object_ref(window->get_window()->gobj()));
  active->focus_change.send_event = TRUE;
  active->focus_change.in = TRUE;
  gtk_widget_send_focus_change(GTK_WIDGET(window->gobj()), active);
  gdk_event_free(active);
  // A widget has the focus only if its window is active as well, so the faked activation above has
  // to come first.
  stage->grab_focus();
  ASSERT_TRUE(stage->has_focus());
  key(GDK_KEY_PRESS, 30 + 8);   // the key left of S, whatever the layout calls it
  key(GDK_KEY_PRESS, 30 + 8);   // its auto-repeat
  key(GDK_KEY_PRESS, 29 + 8);   // left Control
  key(GDK_KEY_PRESS, 79 + 8);   // keypad 1 has no name
  EXPECT_EQ(sent(), (std::vector<std::string>{"input key KeyA down", "input key KeyA down",
                                              "input key ControlLeft down"}));
  // The focus loss is sent directly to the stage. The keys go up in reverse order, and KeyA just
  // once although it went down twice.
  GdkEvent *focus = newEvent(GDK_FOCUS_CHANGE);
  focus->focus_change.in = FALSE;
  deliver(focus);
  EXPECT_EQ(sent(), (std::vector<std::string>{"input key ControlLeft up", "input key KeyA up",
                                              "input.release"}));
}

// One notch downwards becomes a scroll of 40 units. The second half takes away the right to send
// input and tries the mouse and a key again.
TEST_F(ViewerStageViewTest, WheelTurnsAreShapedAndNothingGoesOutWithoutControl) {
  const double w = stage->get_allocated_width();
  const double h = stage->get_allocated_height();
  GdkEvent *wheel = newEvent(GDK_SCROLL);
  wheel->scroll.direction = GDK_SCROLL_DOWN;
  wheel->scroll.x = w / 2;
  wheel->scroll.y = h / 2;
  deliver(wheel);
  // A Linux host without a scroll target: the pointer is put there first.
  ASSERT_EQ(session.sent.size(), 2u);
  EXPECT_EQ(session.sent[1]["action"], "scroll");
  EXPECT_EQ(session.sent[1]["delta"].get<double>(), 40);
  session.sent.clear();

  session.canSendInputValue = false;
  // The page has to be told about the change before the events below are sent.
  session.notify();
  button(GDK_BUTTON_PRESS, 1, w / 2, h / 2);
  button(GDK_BUTTON_RELEASE, 1, w / 2, h / 2, GDK_BUTTON1_MASK);
  key(GDK_KEY_PRESS, 30 + 8);
  EXPECT_TRUE(session.sent.empty());
}

// Plays a complete pinch, begin to end, with the pointer in the middle of the stage.
TEST_F(ViewerStageViewTest, ATouchpadPinchZoomsTheStageAboutThePointer) {
  auto *view = dynamic_cast<ViewerStageView *>(stage);
  ASSERT_NE(view, nullptr);
  const double w = stage->get_allocated_width();
  const double h = stage->get_allocated_height();
  const GdkTouchpadGesturePhase phases[] = {GDK_TOUCHPAD_GESTURE_PHASE_BEGIN,
                                            GDK_TOUCHPAD_GESTURE_PHASE_UPDATE,
                                            GDK_TOUCHPAD_GESTURE_PHASE_UPDATE,
                                            GDK_TOUCHPAD_GESTURE_PHASE_END};
  // GDK gives the scale relative to the start of the pinch, not to the previous event. 1.02 is too
  // little to count as a pinch, and the final 2 is the zoom itself, not a factor on top of the
  // earlier values.
  const double scales[] = {1, 1.02, 2, 2};
  for (std::size_t i = 0; i < std::size(phases); ++i) {
    GdkEvent *pinch = newEvent(GDK_TOUCHPAD_PINCH);
    pinch->touchpad_pinch.phase = phases[i];
    pinch->touchpad_pinch.x = w / 2;
    pinch->touchpad_pinch.y = h / 2;
    pinch->touchpad_pinch.scale = scales[i];
    deliver(pinch);
  }
  EXPECT_NEAR(view->model().zoom(), 2, 1e-9);
  // A pinch is the viewer's own view: nothing goes to the host.
  EXPECT_TRUE(session.sent.empty());
}

// Raises a notice through the session, closes it with its own button and checks that the stage
// widget is not replaced meanwhile.
TEST_F(ViewerStageViewTest, NoticesFloatOverTheStageAndACardClosesByItsOwnButton) {
  session.peerNameValue = "Sam";
  session.controlDeclinedValue = true;
  session.notify();
  // Searches again on each call instead of keeping the label, so it can follow both the appearance
  // and the disappearance of the notice.
  auto refusal = [this] {
    return findMapped<Gtk::Label>(*page, [](Gtk::Label &label) {
      return label.get_text() == "Sam did not allow control.";
    });
  };
  ASSERT_TRUE(testing::iterateUntil([&] { return refusal() != nullptr; }));
  // The stage itself stays where it was, under the notice.
  EXPECT_EQ(findNamed(*page, ViewerStageView::kName), stage);
  Gtk::Button *close = findMapped<Gtk::Button>(*page, [](Gtk::Button &button) {
    return button.get_tooltip_text() == "Close";
  });
  ASSERT_NE(close, nullptr);
  // Clicking clears the flag on the session at once; the notice is expected to go after the
  // notification that follows.
  close->clicked();
  EXPECT_FALSE(session.controlDeclinedValue);
  session.notify();
  EXPECT_TRUE(testing::iterateUntil([&] { return refusal() == nullptr; }));
}

}  // namespace
}  // namespace quvo::app
