// The viewer's toolbar, more menu, pickers and phone tools dock as real widgets over a
// scripted session: they hide and come back, their pickers reach the session, full screen
// goes through the (scripted) desktop host, the keyboard gets into them and out again, and
// each state is saved as a PNG picture under the build folder (snapshots/toolbar) in English
// and Arabic for people to look at.

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/offscreenwindow.h>
#include <gtkmm/revealer.h>
#include <gtkmm/window.h>

#include "app/core/ui/quvo_design.hpp"
#include "app/core/ui/tests/gui_env.hpp"
#include "app/session_screen/phone_dock_view.hpp"
#include "app/session_screen/session_view.hpp"
#include "app/session_screen/tests/fake_screen_session.hpp"
#include "app/session_screen/viewer_stage_view.hpp"
#include "app/session_screen/viewer_toolbar_view.hpp"
#include "platform/ui/gtk/window_overlay.hpp"

namespace quvo::app {
namespace {

using namespace std::chrono_literals;
using testing::FakeScreenSession;

std::string snapshotDir() {
  const std::string dir = std::string(QUVO_BINARY_DIR) + "/snapshots/toolbar";
  std::filesystem::create_directories(dir);
  return dir;
}

void walk(Gtk::Widget &root, const std::function<void(Gtk::Widget &)> &visit) {
  visit(root);
  if (auto *container = dynamic_cast<Gtk::Container *>(&root)) {
    for (Gtk::Widget *child : container->get_children()) {
      walk(*child, visit);
    }
  }
}

// The shown button whose tooltip or label is `name`.
Gtk::Button *shownButton(Gtk::Widget &root, const std::string &name) {
  Gtk::Button *found = nullptr;
  walk(root, [&](Gtk::Widget &w) {
    auto *button = dynamic_cast<Gtk::Button *>(&w);
    if (button == nullptr || !button->get_is_drawable()) {
      return;
    }
    bool labelled = button->get_tooltip_text() == name;
    walk(*button, [&](Gtk::Widget &inner) {
      if (auto *label = dynamic_cast<Gtk::Label *>(&inner); label && label->get_text() == name) {
        labelled = true;
      }
    });
    if (labelled) {
      found = button;
    }
  });
  return found;
}

Gtk::Widget *named(Gtk::Widget &root, const std::string &name) {
  Gtk::Widget *found = nullptr;
  walk(root, [&](Gtk::Widget &w) {
    if (w.get_name() == name) {
      found = &w;
    }
  });
  return found;
}

bool shows(Gtk::Widget &root, const std::string &text) {
  bool found = false;
  walk(root, [&](Gtk::Widget &w) {
    if (auto *label = dynamic_cast<Gtk::Label *>(&w);
        label && label->get_is_drawable() && label->get_text() == text) {
      found = true;
    }
  });
  return found;
}

class ToolbarViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::gtkReady()) {
      GTEST_SKIP() << "no display";
    }
    QuvoStyle::apply(QuvoDesign::theme(Brightness::Light));
  }

  void TearDown() override {
    page.reset();
    window.reset();
    overlay.reset();
    Gtk::Widget::set_default_direction(Gtk::TEXT_DIR_LTR);
  }

  // The viewer's stage of a connected session in a window of `size`.
  void open(int width, int height, bool arabic = false,
            const std::function<void(FakeScreenSession &)> &setUp = {}) {
    page.reset();
    window.reset();
    overlay.reset();
    session = std::make_unique<FakeScreenSession>();
    FakeScreenSession &s = *session;
    s.hostingValue = false;
    s.statusValue = "Connected";
    s.approvedValue = true;
    s.hasPictureValue = true;
    s.readyValue = true;
    s.connectedValue = true;
    s.peerNameValue = "Sam Lee";
    s.peerPlatformValue = "windows";
    s.pictureWidthValue = 1920;
    s.pictureHeightValue = 1080;
    s.requestedQualityValue = "Auto";
    s.effectiveQualityValue = "Balanced";
    s.roundTripValue = 23;
    s.missingFeatures = testing::kMissingFromProgram;
    if (setUp) {
      setUp(s);
    }
    Gtk::Widget::set_default_direction(arabic ? Gtk::TEXT_DIR_RTL : Gtk::TEXT_DIR_LTR);
    SessionViewFields fields;
    fields.arabic = arabic;
    fields.onFullscreen = [this](bool on) { shellFullscreen.push_back(on); };
    SessionViewState::Outside outside;
    outside.timers = &timers;
    outside.canControl = [] { return true; };
    outside.portalCapture = [] { return false; };
    outside.tools.setAppFullscreen = [this](bool on) -> async::Task<void> {
      hostFullscreen.push_back(on);
      co_return;
    };
    window = std::make_unique<Gtk::OffscreenWindow>();
    window->set_default_size(width, height);
    window->set_size_request(width, height);
    overlay = std::make_unique<ui::WindowOverlay>();
    page = std::make_unique<SessionView>(s, fields, outside);
    overlay->setContent(*page);
    window->add(*overlay);
    window->show_all();
    ASSERT_TRUE(testing::iterateUntil([this] {
      Gtk::Widget *stage = named(*page, ViewerStageView::kName);
      return stage != nullptr && stage->get_mapped() && stage->get_allocated_width() > 100;
    }));
    testing::settle(120);
  }

  ViewerTools &tools() { return page->state().tools(); }

  bool toolbarShown() {
    auto *bar = named(*page, ViewerToolbarView::kBarName);
    return bar != nullptr && bar->get_is_drawable() && !tools().phone() &&
           dynamic_cast<Gtk::Revealer *>(bar->get_parent())->get_child_revealed();
  }
  bool collapsedShown() {
    auto *handle = named(*page, ViewerToolbarView::kCollapsedName);
    return handle != nullptr && handle->get_is_drawable() &&
           dynamic_cast<Gtk::Revealer *>(handle->get_parent())->get_child_revealed();
  }

  bool press(const std::string &name) {
    if (!testing::iterateUntil([&] { return shownButton(*window, name) != nullptr; })) {
      ADD_FAILURE() << "no shown button " << name;
      return false;
    }
    shownButton(*window, name)->clicked();
    testing::settle(30);
    return true;
  }

  // Clicks the picker's entry with this label and waits for the picker to close.
  bool pickEntry(const std::string &label) {
    if (!testing::iterateUntil([&] { return overlay->modalCount() == 1; })) {
      ADD_FAILURE() << "no picker";
      return false;
    }
    testing::settle(100);
    Gtk::Button *entry = shownButton(*overlay->topModal(), label);
    if (entry == nullptr) {
      ADD_FAILURE() << "no entry " << label;
      return false;
    }
    entry->clicked();
    return testing::iterateUntil([&] { return overlay->modalCount() == 0; });
  }

  void snapshot(const std::string &name, bool arabic) {
    testing::settle(250);
    auto pixbuf = window->get_pixbuf();
    ASSERT_TRUE(pixbuf);
    pixbuf->save(snapshotDir() + "/" + (arabic ? "ar-" : "en-") + name + ".png", "png");
  }

  async::FakeTimers timers;
  std::unique_ptr<FakeScreenSession> session;
  std::unique_ptr<Gtk::OffscreenWindow> window;
  std::unique_ptr<ui::WindowOverlay> overlay;
  std::unique_ptr<SessionView> page;
  std::vector<bool> hostFullscreen, shellFullscreen;
};

TEST_F(ToolbarViewTest, HidesAfterFourSecondsAndComesBackOnHover) {
  open(1280, 720);
  EXPECT_TRUE(toolbarShown());
  EXPECT_FALSE(collapsedShown());
  timers.advance(3900ms);
  testing::settle(30);
  EXPECT_TRUE(toolbarShown());
  timers.advance(100ms);
  // A 160 ms cross-fade later only the handle and the control button are left.
  ASSERT_TRUE(testing::iterateUntil([this] { return collapsedShown() && !toolbarShown(); }));
  EXPECT_TRUE(shownButton(*window, "Show toolbar"));
  EXPECT_TRUE(shownButton(*window, "Request control"));
  EXPECT_FALSE(shownButton(*window, "Connection details"));

  // The pointer near the top of the picture brings it back.
  Gtk::Widget *stage = named(*page, ViewerStageView::kName);
  GdkEvent *motion = gdk_event_new(GDK_MOTION_NOTIFY);
  motion->motion.window = GDK_WINDOW(g_object_ref(stage->get_window()->gobj()));
  motion->motion.x = 600;
  motion->motion.y = 30;
  gdk_event_set_device(motion, gdk_seat_get_pointer(gdk_display_get_default_seat(
                                   gdk_display_get_default())));
  gtk_widget_event(stage->gobj(), motion);
  gdk_event_free(motion);
  ASSERT_TRUE(testing::iterateUntil([this] { return toolbarShown() && !collapsedShown(); }));

  // Pinned, it stays and the picture starts below it; the handle's tap reveals it too.
  ASSERT_TRUE(press("Keep the toolbar visible"));
  timers.advance(1h);
  testing::settle(250);
  EXPECT_TRUE(toolbarShown());
  EXPECT_EQ(stage->get_margin_top(), 72);
  ASSERT_TRUE(press("Let the toolbar hide"));
  timers.advance(4s);
  ASSERT_TRUE(testing::iterateUntil([this] { return collapsedShown(); }));
  EXPECT_EQ(stage->get_margin_top(), 0);
  ASSERT_TRUE(press("Show toolbar"));
  ASSERT_TRUE(testing::iterateUntil([this] { return toolbarShown(); }));
}

TEST_F(ToolbarViewTest, PickersAndFullScreenReachTheSession) {
  open(1280, 720);
  // Quality: the picker opens on the requested preset; a choice goes to the host.
  ASSERT_TRUE(press("Automatic · Balanced"));
  ASSERT_TRUE(pickEntry("Data saver"));
  EXPECT_EQ(session->calls.back(), "requestQuality(Data saver)");
  ASSERT_TRUE(testing::iterateUntil([this] { return shownButton(*window, "Data saver"); }));

  // Zoom: 200% zooms the stage, and the tool says so.
  ASSERT_TRUE(press("Zoom"));
  ASSERT_TRUE(pickEntry("200%"));
  EXPECT_EQ(page->state().stage().zoom(), 2);
  ASSERT_TRUE(testing::iterateUntil([this] { return shownButton(*window, "Zoom 200%"); }));
  // Zoomed in, the pan tool appears and fit goes back to the whole picture.
  ASSERT_TRUE(press("Pan view"));
  EXPECT_TRUE(page->state().stage().panMode());
  ASSERT_TRUE(press("Fit to window"));
  EXPECT_EQ(page->state().stage().zoom(), 1);
  EXPECT_FALSE(page->state().stage().panMode());

  // Full screen on and off through the desktop host; the shell hears of each change.
  ASSERT_TRUE(press("Full screen"));
  ASSERT_TRUE(testing::iterateUntil([this] { return shownButton(*window, "Exit full screen"); }));
  ASSERT_TRUE(press("Exit full screen"));
  ASSERT_TRUE(testing::iterateUntil([this] { return shownButton(*window, "Full screen"); }));
  EXPECT_EQ(hostFullscreen, (std::vector<bool>{true, false}));
  EXPECT_EQ(shellFullscreen, (std::vector<bool>{true, false}));

  // Control is asked for from the bar.
  ASSERT_TRUE(press("Request control"));
  EXPECT_EQ(session->calls.back(), "requestControl()");
}

TEST_F(ToolbarViewTest, TheKeyboardReachesTheToolbarAndLeavesIt) {
  // A real window: the keyboard focus needs one.
  FakeScreenSession s;
  s.hostingValue = false;
  s.statusValue = "Connected";
  s.hasPictureValue = true;
  s.readyValue = true;
  s.connectedValue = true;
  s.controlValue = true;
  s.canSendInputValue = true;
  s.peerPlatformValue = "linux";
  s.pictureWidthValue = 1600;
  s.pictureHeightValue = 900;
  s.missingFeatures = testing::kMissingFromProgram;
  SessionViewState::Outside outside;
  outside.timers = &timers;
  Gtk::Window real;
  real.set_default_size(1100, 700);
  ui::WindowOverlay frame;
  SessionView view(s, SessionViewFields{}, outside);
  frame.setContent(view);
  real.add(frame);
  real.show_all();
  Gtk::Widget *stage = nullptr;
  ASSERT_TRUE(testing::iterateUntil([&] {
    stage = named(view, ViewerStageView::kName);
    return stage != nullptr && stage->get_mapped() && stage->has_focus();
  }));
  auto key = [&](guint keyval, guint16 code) {
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
      GdkEvent *event = gdk_event_new(type);
      event->key.window = GDK_WINDOW(g_object_ref(real.get_window()->gobj()));
      event->key.keyval = keyval;
      event->key.hardware_keycode = code;
      gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(
                                      gdk_display_get_default())));
      gtk_main_do_event(event);
      gdk_event_free(event);
    }
    testing::settle(30);
  };
  s.sent.clear();
  // With control the picture keeps every key for the remote computer, Tab too...
  key(GDK_KEY_Tab, 23);
  EXPECT_TRUE(stage->has_focus());
  ASSERT_EQ(s.sent.size(), 2u);
  EXPECT_EQ(s.sent[0]["key"], "Tab");
  // ...but F6, which moves to the toolbar, releasing what the picture held.
  timers.advance(5s);
  key(GDK_KEY_F6, 72);
  Gtk::Widget *bar = named(view, ViewerToolbarView::kBarName);
  ASSERT_TRUE(testing::iterateUntil([&] { return focusInside(view, *bar); }));
  EXPECT_TRUE(view.state().tools().toolbarVisible());
  // While the keyboard is in the bar it does not hide.
  timers.advance(10s);
  testing::settle(60);
  EXPECT_TRUE(view.state().tools().toolbarVisible());
  // Tab walks the bar's buttons; F6 goes back to the picture.
  key(GDK_KEY_Tab, 23);
  EXPECT_TRUE(focusInside(view, *bar));
  key(GDK_KEY_F6, 72);
  ASSERT_TRUE(testing::iterateUntil([&] { return stage->has_focus(); }));
  // Without control Tab is not the remote computer's: it walks from the picture to the bar.
  s.controlValue = false;
  s.canSendInputValue = false;
  s.notify();
  testing::settle(60);
  key(GDK_KEY_Tab, 23);
  ASSERT_TRUE(testing::iterateUntil([&] {
    return focusInside(view, *bar) ||
           focusInside(view, *named(view, ViewerToolbarView::kCollapsedName));
  }));
}

TEST_F(ToolbarViewTest, SnapshotsInBothLanguages) {
  for (bool arabic : {false, true}) {
    SCOPED_TRACE(arabic ? "ar" : "en");
    // Wide, every tool as its own button, control granted, two displays.
    open(1280, 720, arabic, [](FakeScreenSession &s) {
      s.controlValue = true;
      s.canSendInputValue = true;
      s.displayNamesValue = {"1", "2"};
      s.selectedDisplayValue = 0;
      s.marksValue = {{0.3, 0.4}};
    });
    if (!arabic) {
      EXPECT_TRUE(shownButton(*window, "Display 1 of 2"));
      EXPECT_TRUE(shows(*window, "You have control"));
      EXPECT_TRUE(shows(*window, "Sam Lee"));
    }
    snapshot("toolbar-wide", arabic);

    // Narrower than 1050: the more button and its menu.
    open(1000, 720, arabic, [](FakeScreenSession &s) { s.peerDisplayCountValue = 3; });
    ASSERT_TRUE(press(arabic ? "المزيد من أدوات الجلسة" : "More session tools"));
    ASSERT_TRUE(testing::iterateUntil([this] { return tools().moreMenuOpen(); }));
    if (!arabic) {
      ASSERT_TRUE(testing::iterateUntil(
          [this] { return shownButton(*window, "Ask to see other screens (3)"); }));
    }
    snapshot("toolbar-more-menu", arabic);
    tools().closeMoreMenu();

    // Collapsed, with a poor connection and a request waiting.
    open(1000, 720, arabic, [](FakeScreenSession &s) {
      s.controlRequestedValue = true;
      s.linkQualityValue = ConnectionQuality::Poor;
    });
    timers.advance(4s);
    ASSERT_TRUE(testing::iterateUntil([this] { return collapsedShown(); }));
    snapshot("toolbar-collapsed", arabic);

    // The pickers.
    struct Picker {
      const char *name;
      const char *en;
      const char *ar;
    };
    const Picker pickers[] = {{"zoom", "Zoom", "تكبير"},
                              {"quality", "Automatic · Balanced", "تلقائية · متوازنة"},
                              {"display", "Display 2 of 3", "الشاشة 2 من 3"}};
    for (const Picker &picker : pickers) {
      open(1280, 720, arabic, [](FakeScreenSession &s) {
        s.displayNamesValue = {"1", "HDMI-1", "3"};
        s.selectedDisplayValue = 1;
      });
      ASSERT_TRUE(press(arabic ? picker.ar : picker.en));
      ASSERT_TRUE(testing::iterateUntil([this] { return overlay->modalCount() == 1; }));
      snapshot(std::string("picker-") + picker.name, arabic);
    }

    // The phone layout: the dock closed, then open with its tools, then its touch picker.
    open(400, 760, arabic, [](FakeScreenSession &s) {
      s.canSendInputValue = true;
      s.controlValue = false;
      s.displayNamesValue = {"1", "2"};
      s.selectedDisplayValue = 0;
    });
    Gtk::Widget *dock = named(*page, PhoneDockView::kName);
    ASSERT_TRUE(dock != nullptr && dock->get_is_drawable());
    snapshot("dock-closed", arabic);
    ASSERT_TRUE(press(arabic ? "أدوات الجلسة" : "Session tools"));
    ASSERT_TRUE(testing::iterateUntil(
        [&] { return shownButton(*window, arabic ? "طي الأدوات" : "Collapse tools"); }));
    snapshot("dock-open", arabic);
    ASSERT_TRUE(press(arabic ? "وضع الإدخال باللمس" : "Touch input mode"));
    ASSERT_TRUE(testing::iterateUntil([this] { return overlay->modalCount() == 1; }));
    snapshot("picker-touch-mode", arabic);
  }
}

}  // namespace
}  // namespace quvo::app
